import { useEffect, useRef } from 'preact/hooks';
import { usePanel } from './context';
import { newTask, next, send } from './conversation';
import { cancel, nextDisabled } from './frame';
import { comboDisplayName } from './hotkey_names';
import { MoreButton } from './Chrome';
import { AutopilotButton, SuggestionToggle } from './Assist';
import { MicButton } from './Hotkeys';
import { HistoryButton } from './sessions/SessionPicker';
import { lookupText } from './i18n';

function fitToContent(box: HTMLTextAreaElement | null) {
  if (!box) return;
  box.style.height = 'auto';
  box.style.height = `${box.scrollHeight}px`;
}

export function TaskSection() {
  const panel = usePanel();
  const { state } = panel;
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const conversation = state.conversationState.value;
  const text = state.taskText.value;

  useEffect(() => fitToContent(boxRef.current), [text]);
  useEffect(() => {
    const box = boxRef.current;
    if (state.focusTaskBox.value === 0 || !box) return;
    box.focus();
    if (state.taskPrefilled.value) box.select();
    else box.setSelectionRange(box.value.length, box.value.length);
  }, [state.focusTaskBox.value]);

  const submit = () => {
    if (state.conversationState.value === 'thinking') return;
    state.focusTaskBox.value += 1;
    void send(panel);
  };

  const hint =
    conversation === 'needs_input'
      ? lookupText('status.needsInput')
      : conversation === 'guiding'
        ? lookupText('panel.inputHint')
        : null;
  const placeholder = lookupText(conversation === 'needs_input' ? 'task.placeholderAnswer' : 'task.placeholder');
  const mainLabel =
    conversation === 'needs_input'
      ? lookupText('panel.sendAnswer')
      : conversation === 'guiding'
        ? lookupText('panel.followUp')
        : lookupText('panel.guideMe');

  return (
    <section class="task-section">
      {hint && <p class="input-hint">{hint}</p>}
      <div class="task-row">
        <label class="visually-hidden" for="task-box">
          {placeholder}
        </label>
        <textarea
          id="task-box"
          ref={boxRef}
          class="task-box"
          rows={2}
          placeholder={placeholder}
          value={text}
          onInput={(e) => {
            state.taskText.value = e.currentTarget.value;
            state.taskPrefilled.value = false;
            panel.hooks?.closeSuggestions?.();
          }}
          onFocus={(e) => {
            if (state.taskPrefilled.value) e.currentTarget.select();
          }}
          onMouseDown={(e) => {
            // A click would place the caret after the focus selected the suggestion (also when the
            // box kept the focus while the window had none), and typing would then add to it; while
            // the text is the page's suggestion a click selects all of it instead.
            const box = e.currentTarget;
            if (e.button !== 0 || !state.taskPrefilled.value) return;
            e.preventDefault();
            box.focus();
            box.select();
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              submit();
            } else if (e.key === 'Escape' && state.taskPrefilled.value) {
              state.taskText.value = '';
              state.taskPrefilled.value = false;
              panel.hooks?.closeSuggestions?.();
            }
          }}
        />
        <SuggestionToggle />
        {conversation === 'thinking' ? (
          // Its seconds change five times a second and never the panel's layout: no refit for them.
          <button
            type="button"
            class="primary cancel"
            data-fit-steady=""
            onClick={() => {
              // The button goes with the thinking: the keyboard goes to the task box.
              cancel(panel);
              state.focusTaskBox.value += 1;
            }}
          >
            {lookupText('panel.cancelElapsed', { secs: (state.elapsedMs.value / 1000).toFixed(1) })}
          </button>
        ) : (
          <button type="button" class="primary" disabled={text.trim() === ''} onClick={submit}>
            {mainLabel}
          </button>
        )}
      </div>
    </section>
  );
}

export function ActionRow() {
  const panel = usePanel();
  const hotkey = comboDisplayName(panel.state.settings.value.hotkey_next);
  // While its step loads, Next only says it is unavailable: a disabled button would drop the focus to
  // the page. Once the new step is on show, the focus goes on to it (focus_flow.ts).
  const loading = panel.state.conversationState.value === 'thinking';
  return (
    <nav class="action-row">
      <button
        type="button"
        class="secondary next-button"
        title={lookupText('panel.nextTitle', { hotkey })}
        disabled={!loading && nextDisabled(panel)}
        aria-disabled={loading ? 'true' : undefined}
        onClick={(e) => {
          // Next acts once per step: the second click of a double click is not a second Next.
          if (e.detail > 1 || nextDisabled(panel)) return;
          const button = e.currentTarget;
          void next(panel);
          if (panel.state.conversationState.value === 'thinking') panel.state.focusHandOn = { parked: button };
        }}
      >
        {lookupText('panel.next')}
      </button>
      <button
        type="button"
        class="secondary new-task"
        title={lookupText('panel.newTaskTitle')}
        onClick={() => {
          newTask(panel);
          panel.state.focusTaskBox.value += 1;
        }}
      >
        {lookupText('panel.newTask')}
      </button>
      <AutopilotButton />
      <HistoryButton />
      <span class="spacer" />
      <MicButton />
      <MoreButton />
    </nav>
  );
}
