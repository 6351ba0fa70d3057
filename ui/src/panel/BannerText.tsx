// A banner's message. While the panel is crowded it folds to one line ending in an ellipsis; the whole
// message stays in its tooltip.
export function BannerText({ text }: { text: string }) {
  return (
    <span class="banner-text" title={text}>
      {text}
    </span>
  );
}
