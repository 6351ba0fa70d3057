#!/usr/bin/python3
# Renders the OCR test pictures and prints where each label was drawn (the tests hold these boxes).
from PIL import Image, ImageDraw, ImageFont

sans = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 15)
cjk = ImageFont.truetype('/usr/share/fonts/truetype/wqy/wqy-microhei.ttc', 22)


def render(path, size, labels):
    im = Image.new('RGB', size, (240, 240, 240))
    d = ImageDraw.Draw(im)
    for text, (x, y), font in labels:
        d.text((x, y), text, fill=(20, 20, 20), font=font)
        print(path, repr(text), d.textbbox((x, y), text, font=font))
    im.save(path)


render('ui_labels.png', (480, 160), [
    ('Save', (30, 30), sans), ('Cancel', (150, 30), sans), ('Preferences', (300, 30), sans),
    ('Show hidden files', (30, 100), sans), ('OK', (330, 100), sans)])
render('chinese_label.png', (320, 90), [('保存文件', (40, 30), cjk), ('OK', (220, 34), sans)])
# Labels that sit right on the edges between bands, whether the picture is cut in two (at row 500)
# or in four (at rows 250, 500 and 750).
render('tall_labels.png', (400, 1000), [
    ('Display', (40, 242), sans), ('Network', (220, 492), sans), ('Keyboard', (40, 745), sans),
    ('Printers', (220, 120), sans), ('Sound', (40, 900), sans)])
