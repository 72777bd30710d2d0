"""rellink's Windows user interface through the platform layer, seen from
outside as a user or another program sees it: the status window and its
commands, the tray window and its question, the four icons and the
settings dialog in three languages. The UI probe drives the operations and
reports what it finds; xdotool clicks where a user would."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import link_ui
import wine_env
from link_ui import MODULE_CAPTION, SCREEN, mul_div

WS_CLIPSIBLINGS = 0x04000000
STATUS_STYLE = 0x92CA0000
LIGHT_GREY = "C0C0C0"


def setUpModule():
    link_ui.need(link_ui_probe=link_ui.probe_path())


def hex_of(text):
    return text.encode("cp1252").hex()


def children(facts, prefix):
    """{index: (class, id, style, visible, text, (x, y, w, h))} of a probe
    listing of child windows."""
    result = {}
    for index in range(int(facts.get(prefix + "_children"))):
        head = facts.get("%s_child %d class" % (prefix, index)).split()
        text = bytes.fromhex(facts.get("%s_child %d text" % (prefix, index))).decode("cp1252")
        rect = tuple(int(v) for v in facts.get("%s_child %d rect" % (prefix, index)).split())
        result[index] = (head[0], int(head[2]), int(head[4], 16), int(head[6]), text, rect)
    return result


class StatusWindowTests(unittest.TestCase):
    """One status window opened with a text, then every command, then closed."""

    TEXT = "Connecté à 115200 bauds"

    @classmethod
    def setUpClass(cls):
        with link_ui.Display() as display:
            code, cls.facts, err = link_ui.run_probe("status-facts", hex_of(cls.TEXT), display=display)
        if code != 0:
            raise AssertionError("probe: %d %r" % (code, err))

    def test_class_registered_as_the_status_window_needs(self):
        f = self.facts
        self.assertEqual(f.int("class_style", 16), 0x0003)        # redrawn on both size changes
        self.assertEqual(f.int("class_extra"), 4)
        self.assertEqual([f.int("class_background"), f.int("class_icon"), f.int("class_menu")], [0, 0, 0])
        self.assertEqual(f.int("class_arrow"), 1)
        self.assertEqual(f.int("class_after_unregister_registered"), 0)

    def test_window_centred_on_its_own_thread_with_its_title_and_styles(self):
        f = self.facts
        self.assertEqual(f.int("found"), 1)
        self.assertEqual(f.int("own_thread"), 1, "the window belongs to the status thread")
        self.assertEqual(f.int("visible"), 1)
        # The system adds "clip siblings" to every top-level window.
        self.assertEqual(f.int("style", 16) & ~WS_CLIPSIBLINGS, STATUS_STYLE)
        self.assertEqual(f.int("exstyle_clientedge"), 1)
        self.assertEqual(f.int("parent"), 0)
        self.assertEqual(f.ints("screen"), list(SCREEN))
        self.assertEqual(f.ints("rect"), [(SCREEN[0] - 250) // 2, (SCREEN[1] - 150) // 2, 250, 150])
        self.assertEqual(f.text("title"), MODULE_CAPTION)
        self.assertEqual(f.int("initial_children"), 0, "no Stop button and no bar before they are asked for")

    def test_text_buffer_holds_the_ansi_text_cut_to_1023_characters(self):
        f = self.facts
        # Accented letters of the catalogue's code page stay what they are.
        self.assertEqual(f.text("buffer"), self.TEXT)
        self.assertEqual(f.text("buffer_after_set"), "Downloading in progress...\n\n 42% transfered")
        self.assertEqual(f.int("buffer_long_length"), 1023)
        self.assertEqual(f.int("alive_after_unknown"), 1, "an unknown command changes nothing")

    def test_painted_light_grey_with_the_text_inside_its_margins(self):
        f = self.facts
        self.assertEqual(f.get("painted_corner"), LIGHT_GREY)
        marked = dict(zip(f.get("painted_marked").split()[0::2], map(int, f.get("painted_marked").split()[1::2])))
        self.assertGreater(marked["text"], 100, "the text is drawn")
        self.assertEqual(marked["margins"], 0, "nothing within 10 pixels of the left, top and right")
        self.assertEqual(marked["bottom"], 0, "the bottom 50 pixels stay free for the Stop button")

    def test_stop_button_and_progress_bar_take_their_places(self):
        f = self.facts
        width, height = f.ints("client")[2:]
        stop = children(f, "stop")
        self.assertEqual(len(stop), 1)
        cls, _, style, visible, text, rect = stop[0]
        self.assertEqual((cls.lower(), text, visible), ("button", "Stop", 1))
        self.assertEqual(style & 0xF, 0, "a plain push button")
        self.assertEqual(rect, (10, height - 40, width - 20, 30))
        self.assertEqual(f.int("stop_focus"), 1)

        bars = [c for c in children(f, "progress").values() if c[0] == "msctls_progress32"]
        self.assertEqual(len(bars), 1)
        self.assertEqual((bars[0][4], bars[0][5]), ("", (10, height - 80, width - 20, 30)),
                         "above the Stop button")
        self.assertEqual(f.ints("bar_range"), [0, 100])
        self.assertEqual(f.int("bar_step"), 1)
        self.assertEqual(f.int("bar_position"), 42)

        only = children(f, "bar_only")
        width, height = f.ints("bar_only_client")[2:]
        self.assertEqual([(c[0], c[5]) for c in only.values()],
                         [("msctls_progress32", (10, height - 40, width - 20, 30))], "without a Stop button")

    def test_close_returns_once_the_window_is_gone(self):
        f = self.facts
        self.assertEqual((f.int("alive_after_close"), f.int("found_after_close")), (0, 0))
        self.assertGreaterEqual(f.int("open_ms"), 150, "the opener waits in 200 ms steps")
        self.assertLess(f.int("close_ms"), 10000)


class StatusStopTests(unittest.TestCase):
    def test_stop_button_clicked_calls_the_stop_handler_on_the_status_thread(self):
        display = link_ui.open_display(self)
        process = link_ui.start_probe("status-stop", display=display)
        window = display.find(MODULE_CAPTION, gone=process)
        time.sleep(1)   # the Stop button comes just after the window
        x, y, width, height = display.geometry(window)
        display.screenshot(link_ui.screenshot_path("status_window_stop.png"), window)
        display.click(x + width // 2, y + height - 25)
        code, facts, err = link_ui.finish(process)
        self.assertEqual(code, 1, err)
        self.assertEqual(facts.get("stop_handler on_status_thread"), "1")
        self.assertFalse(facts.has("not_stopped"))

    def test_close_box_calls_the_stop_handler_and_the_window_stays_to_the_thread(self):
        display = link_ui.open_display(self)
        code, facts, err = link_ui.finish(link_ui.start_probe("status-stop", "close", display=display))
        self.assertEqual(code, 1, err)
        self.assertEqual(facts.get("stop_handler on_status_thread"), "1")

    def test_open_and_close_do_not_hang_when_the_window_cannot_be_made(self):
        # Without its class the window cannot be created: the thread ends
        # at once and both waits must come back.
        code, facts, err = link_ui.run_probe("status-unregistered", timeout=60)
        self.assertEqual(code, 0, err)
        self.assertEqual(facts.int("found"), 0)
        self.assertLess(facts.int("open_ms"), 1000)
        self.assertLess(facts.int("close_ms"), 1000)
        self.assertLess(facts.int("second_close_ms"), 1000)


class TrayTests(unittest.TestCase):
    def test_hidden_window_on_the_main_thread_holds_icon_1_until_removed(self):
        display = link_ui.open_display(self)
        code, f, err = link_ui.run_probe("tray-facts", "T" * 80, display=display)
        self.assertEqual(code, 0, err)
        self.assertEqual((f.int("add"), f.int("found"), f.int("visible")), (0, 1, 0))
        self.assertEqual(f.int("main_thread"), 1)
        self.assertEqual(f.int("style_overlapped"), 1)
        self.assertEqual(f.text("title"), "")
        self.assertEqual((f.int("class_style", 16), f.int("class_extra"), f.int("class_arrow")), (3, 4, 1))
        self.assertEqual((f.int("icon_present"), f.int("other_id_present")), (1, 0))
        self.assertEqual(f.int("icon_present_after_states"), 1)
        self.assertEqual((f.int("found_after_remove"), f.int("icon_after_remove")), (0, 0))
        self.assertEqual(f.int("class_after_remove_registered"), 0)
        self.assertEqual(f.int("second_add"), 0, "the icon can be added again after its removal")

    def test_right_button_down_asks_once_and_only_yes_calls_the_handler(self):
        for answer, called in (("yes", 1), ("no", 0)):
            with self.subTest(answer):
                with link_ui.Display() as display:
                    code, f, err = link_ui.run_probe("tray-question", answer, display=display)
                self.assertEqual(code, 0, err)
                # A release of the right button and a left click come first
                # and ask nothing.
                self.assertEqual(f.int("questions"), 1)
                self.assertEqual(f.text("box_caption"), MODULE_CAPTION)
                self.assertEqual(f.text("box_text"), "Do you really want to dis-install the dialogue module ?")
                self.assertEqual(f.get("box_buttons"), "ok 0 cancel 0 yes 1 no 1")
                self.assertEqual(f.get("box_icon"), "question")
                self.assertEqual(f.int("box_foreground"), 1)
                self.assertEqual(f.int("answered_yes"), called)
                if called:
                    self.assertEqual(f.get("handler_called on_main_thread"), "1")


class IconTests(unittest.TestCase):
    # Screen centres: upper right (10, 3), lower left (4, 9); a corner outside both.
    DARK, LIGHT, WHITE = "006000", "40FF40", "FFFFFF"

    def test_four_icons_of_16x16_in_256_colours_light_their_screens(self):
        code, f, err = link_ui.run_probe("icons")
        self.assertEqual(code, 0, err)
        expected = {0: (self.DARK, self.DARK), 1: (self.DARK, self.LIGHT),
                    2: (self.LIGHT, self.DARK), 3: (self.LIGHT, self.LIGHT)}
        for n, (upper, lower) in expected.items():
            with self.subTest(icon=n):
                self.assertEqual(f.all("icon %d image" % n), ["0 width 16 height 16 colours 0 bits 8"])
                self.assertEqual(f.get("pixels %d" % n),
                                 "upper %s lower %s corner %s" % (upper, lower, self.WHITE))

    def test_committed_icons_are_what_the_generator_draws(self):
        source = os.environ["SOURCE_DIR"]
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, os.path.join(source, "tools", "make_icons.py"), folder],
                           check=True, stdout=subprocess.DEVNULL, timeout=60)
            for n in range(4):
                name = "showcom%d.ico" % n
                with open(os.path.join(folder, name), "rb") as made, \
                        open(os.path.join(source, "link", "frame", "icons", name), "rb") as committed:
                    self.assertEqual(made.read(), committed.read(), name)


# id: (class ordinal, style, English text, x, y, width, height in dialog units), in
# the template's order. Every control is a visible child; the list notifies,
# has no integral height, a vertical scroll bar, a border and a tab stop.
CONTROLS = [
    (26, 0x83, 0x50A10101, "", 15, 24, 50, 35),
    (31, 0x80, 0x50010003, "Firmware>=4", 100, 10, 56, 10),                  # automatic check box
    (32, 0x80, 0x50010003, "Fast download", 165, 10, 140, 10),
    (33, 0x80, 0x50010003, "Check the program when connecting", 165, 24, 140, 10),
    (34, 0x80, 0x50012003, "Refuse a program of another model", 5, 69, 88, 30),   # text wrapped (multiline)
    (3, 0x80, 0x50010000, "Define as parameters by default", 100, 40, 145, 15),
    (5, 0x80, 0x50010000, "Use the parameters by default", 100, 60, 145, 15),
    (4, 0x80, 0x50010000, "Attempt connection", 101, 80, 143, 15),
    (2, 0x80, 0x50010000, "Cancel", 261, 61, 50, 15),
    (1, 0x80, 0x50010001, "OK", 261, 80, 50, 15),                            # default push button
    (-1, 0x80, 0x50000007, "Communication port", 5, 1, 85, 65),              # group box
    (-1, 0x82, 0x50020000, "Port", 15, 14, 45, 8),                           # static text
]
# Caption, system menu, centred, modal frame, with its font.
DIALOG_STYLE = 0x00C808C0

TRANSLATIONS = {
    # LC_ALL, primary language, caption, then the texts in the template's order
    "en": ("en_US.UTF-8", 0x09, "ZUZOV2 communication", [c[3] for c in CONTROLS]),
    "es": ("es_ES.UTF-8", 0x0A, "Comunicación ZUZOV2",
           ["", "Firmware>=4", "Transferencia rápida", "Comprobar el programa al conectar",
            "Rechazar un programa de otro modelo", "Definir como valores por defecto",
            "Usar los valores por defecto",
            "Probar la conexión", "Cancelar", "Aceptar", "Puerto serie", "Puerto"]),
    "fr": ("fr_FR.UTF-8", 0x0C, "Communication ZUZOV2",
           ["", "Firmware>=4", "Téléchargement rapide", "Vérifier le programme à la connexion",
            "Refuser un programme d'un autre modèle", "Définir comme valeurs par défaut",
            "Utiliser les valeurs par défaut",
            "Tester la connexion", "Annuler", "OK", "Port série", "Port"]),
}
BOX_CAPTIONS = {"en": "ZUZOV2 dialogue module", "es": "Módulo de diálogo ZUZOV2", "fr": "Module de dialogue ZUZOV2"}


class DialogResourceTests(unittest.TestCase):
    def test_template_in_english_spanish_and_french(self):
        for name, (_, language, caption, texts) in TRANSLATIONS.items():
            with self.subTest(name):
                code, f, err = link_ui.run_probe("dialog-template", "%X" % language)
                self.assertEqual(code, 0, err)
                self.assertEqual(f.get("template"), "style %X exstyle 0 items 12 rect 0 0 316 101" % DIALOG_STYLE)
                self.assertEqual(f.text("template_caption"), caption)
                self.assertEqual(f.get("template_font"), "8 MS Sans Serif")
                self.assertEqual((f.get("template_menu"), f.get("template_class")), ("", ""))
                items = []
                for line in f.all("item"):
                    v = line.split()
                    items.append((int(v[2]), int(v[4], 16), int(v[6], 16), *map(int, v[8:12]),
                                  bytes.fromhex(v[13] if len(v) > 13 else "").decode("cp1252")))
                expected = [(i, cls, style, x, y, w, h, text)
                            for (i, cls, style, _, x, y, w, h), text in zip(CONTROLS, texts)]
                self.assertEqual(items, expected)


def run_dialog(display, port, firmware, attempt, defaults, *actions, language=None):
    return link_ui.run_probe("dialog", " V8.005", str(port), str(firmware), str(attempt), str(defaults[0]),
                             str(defaults[1]), *actions, display=display, language=language)


def ops(facts):
    return [line for line in facts.lines if line.startswith("op ") or line == "returned"]


class DialogTests(unittest.TestCase):
    def setUp(self):
        self.display = link_ui.open_display(self)

    def test_dialog_as_shown_caption_positions_and_initial_values(self):
        code, f, err = run_dialog(self.display, 3, 1, 0, (1, 0), "close")
        self.assertEqual(code, 0, err)
        self.assertEqual(f.text("caption"), "ZUZOV2 communication V8.005")
        self.assertEqual(f.get("owner"), "0 parent 0")
        bx, by = f.ints("base_units")
        _, _, width, height = f.ints("client")
        self.assertEqual((width, height), (mul_div(316, bx, 4), mul_div(101, by, 8)))
        x, y, w, h = f.ints("rect")
        wx, wy, ww, wh = f.ints("work_area")
        self.assertLessEqual(abs((x + w // 2) - (wx + ww // 2)), 1, "centred")
        self.assertLessEqual(abs((y + h // 2) - (wy + wh // 2)), 1, "centred")
        shown = sorted((c[1] if c[1] != 0xFFFF else -1, c[4], c[5]) for c in children(f, "control").values())
        expected = sorted((i, text, (mul_div(x, bx, 4), mul_div(y, by, 8), mul_div(w, bx, 4), mul_div(h, by, 8)))
                          for i, _, _, text, x, y, w, h in CONTROLS)
        self.assertEqual(shown, expected)
        # The first control that takes the focus is the list; COM3 is
        # selected and the box ticked.
        self.assertEqual(f.int("focus"), 26)
        self.assertEqual(f.all("list_item"), ["0 COM1", "1 COM2", "2 COM3", "3 COM4"])
        self.assertEqual(f.all("list_count")[0], "4 selection 2 checked 1")
        self.assertEqual(f.all("fast_box")[0], "1")
        self.assertEqual(f.all("check_box")[0], "1")
        self.assertEqual(f.all("model_box")[0], "1")
        self.assertEqual(ops(f), ["returned"], "the close box accepts nothing")

    def test_spanish_and_french_dialogs_as_shown(self):
        for name in ("es", "fr"):
            locale, _, caption, texts = TRANSLATIONS[name]
            with self.subTest(name):
                code, f, err = run_dialog(self.display, 1, 0, -1, (1, 0), "post:4", "box", "close",
                                          language=locale)
                self.assertEqual(code, 0, err)
                self.assertEqual(f.text("caption"), caption + " V8.005")
                self.assertEqual(sorted(c[4] for c in children(f, "control").values()), sorted(texts))
                # The boxes speak the same language, from the string table.
                self.assertEqual(f.text("box_caption"), BOX_CAPTIONS[name])

    def test_buttons_read_the_controls_and_call_their_operations(self):
        code, f, err = run_dialog(self.display, 2, 1, 0, (3, 0),
                                  "select:0", "check:0", "fast:0", "program:0", "model:0",
                                  "click:3",                             # define: COM1, no flags, no boxes
                                  "click:5", "state",                    # defaults COM3, flag 0, boxes ticked again
                                  "check:1", "select:3", "click:3",
                                  "fast:0", "model:0", "select:-1", "click:1")   # OK without a selection: port 1
        self.assertEqual(code, 0, err)
        self.assertEqual(ops(f), ["op define 1 0 fast 0 check 0 model 0", "op use_defaults",
                                  "op define 4 1 fast 1 check 1 model 1", "op accept 1 1 fast 0 check 1 model 0",
                                  "returned"])
        self.assertEqual(f.all("list_count")[1], "4 selection 2 checked 0")
        self.assertEqual((f.all("fast_box")[1], f.all("check_box")[1], f.all("model_box")[1]), ("1", "1", "1"))

    def test_attempt_connection_shows_its_answer_owned_by_the_dialog_which_stays(self):
        # A failure names the device and why on a second line.
        failed = "Connection impossible\nPort 2, device COM2: no answer after 4 attempts."
        cases = [(0, "Connection correct", "information"), (-1, failed, "error"), (-2, failed, "error")]
        for result, text, icon in cases:
            with self.subTest(result=result):
                code, f, err = run_dialog(self.display, 2, 0, result, (1, 0), "select:1", "post:4", "box",
                                          "state", "click:2")
                self.assertEqual(code, 0, err)
                self.assertEqual(f.get("box_found"), "1")
                self.assertEqual(f.text("box_caption"), MODULE_CAPTION)
                self.assertEqual(f.text("box_text"), text)
                self.assertEqual(f.get("box_icon"), icon)
                self.assertEqual(f.get("box_buttons"), "ok 1 cancel 0 yes 0 no 0")
                # The wait cursor while trying; Cancel afterwards accepts nothing.
                self.assertEqual(ops(f), ["op attempt 2 0 wait_cursor 1 fast 1 check 1 model 1", "returned"])
                self.assertEqual(f.all("list_count")[1], "4 selection 1 checked 0", "the dialog stayed")


if __name__ == "__main__":
    unittest.main()
