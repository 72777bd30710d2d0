"""rellink.exe (win64) on a virtual display as a user sees it: the status
window while connecting with its Stop button, Escape, the information box of
a failure, the tray icon and its dis-install question during the service,
the settings dialog of SETUP with its buttons, and which port the settings
choose from the Wine registry and the project's INI file."""
import os
import time
import unittest

import link_ui
import wine_env
from link_ui import MODULE_CAPTION, Project, Relay, mul_div

SETUP_CAPTION = "ZUZOV2 communication V8.005"
IDOK, IDYES = 1, 6
IMAGE_OLD_FIRMWARE, IMAGE_NEW_FIRMWARE = 0x1F00, 0x2A00
IDLE_SERVICE = ["status 65535", "sleep 100"] * 400   # about 40 s of idle cycles
TIME = r"\d{1,2}:\d\d \d\d"


def setUpModule():
    link_ui.need(link_ui_probe=link_ui.probe_path(), rellink=link_ui.rellink_path(),
                 ovcore=link_ui.ovcore_path(), hostsim=link_ui.hostsim_path(), relaysim=link_ui.relaysim_path())


class WithPorts(unittest.TestCase):
    def setUp(self):
        self.display = link_ui.open_display(self)
        link_ui.map_com_ports(self.display)
        # Every test starts without the user's key and leaves none behind.
        link_ui.user_key(self.display, None)
        self.addCleanup(link_ui.user_key, self.display, None)
        self.project = Project(self)
        self.project.write_script(["run"])

    def press_box(self, caption, button):
        """Waits for a message box with caption in any program, reports it
        and presses button."""
        code, facts, err = link_ui.run_probe("press-box", link_ui.hex_text(caption), str(button),
                                             display=self.display)
        self.assertEqual(code, 0, err)
        return facts


class StandaloneTests(WithPorts):
    def test_status_window_while_connecting_and_its_stop_button(self):
        Relay(self, 1, "--fault", "no-reply:1:0")     # the connection drags on
        process = link_ui.start_rellink(self.project, display=self.display)
        window = self.display.find(MODULE_CAPTION, gone=process)
        time.sleep(1)   # the Stop button comes just after the window
        self.display.screenshot(link_ui.screenshot_path("rellink_status_window.png"), window)
        colours = self.display.colours(window)
        total = sum(colours.values())
        # Mostly the light grey background; the dark text and the button's
        # face make up the rest.
        self.assertGreater(colours.get(0xC0C0C0, 0), total // 3)
        self.assertGreater(sum(n for c, n in colours.items() if c < 0x404040), 50)
        x, y, width, height = self.display.geometry(window)
        self.display.click(x + width // 2, y + height - 25)
        code, _, err = link_ui.finish(process)
        self.assertEqual(link_ui.exit_code(code), 1, err)

    def test_escape_while_connecting_ends_with_1(self):
        Relay(self, 1, "--fault", "no-reply:1:0")
        process = link_ui.start_rellink(self.project, display=self.display)
        window = self.display.find(MODULE_CAPTION, gone=process)
        self.display.xdotool("windowfocus", window)
        self.display.xdotool("keydown", "Escape")
        time.sleep(0.5)
        self.display.xdotool("keyup", "Escape")
        code, _, err = link_ui.finish(process)
        self.assertEqual(link_ui.exit_code(code), 1, err)

    def test_failure_shown_in_an_information_box_owned_by_the_desktop(self):
        link_ui.block_port(self, 1)
        process = link_ui.start_rellink(self.project, display=self.display)
        facts = self.press_box(MODULE_CAPTION, IDOK)
        self.assertEqual(facts.text("box_text"), "Fatal error: access to communication port impossible\n"
                                                 "Port 1, device COM1: in use by another program.")
        self.assertEqual(facts.get("box_icon"), "information")
        self.assertEqual(facts.get("box_buttons"), "ok 1 cancel 0 yes 0 no 0")
        self.assertEqual(facts.get("box_owner_desktop"), "1")
        code, _, err = link_ui.finish(process)
        self.assertEqual(link_ui.exit_code(code), -1, err)

    def test_tray_icon_and_dis_install_answered_yes_during_the_service(self):
        Relay(self, 1)
        self.project.write_script(IDLE_SERVICE)
        host_log = os.path.join(self.project.folder, "host.log")
        process = link_ui.start_rellink(self.project, display=self.display, host_log=host_log)
        deadline = time.monotonic() + link_ui.WAIT_S
        while not any(line.startswith("cycle") for line in self.project.log_lines()):
            self.assertLess(time.monotonic(), deadline, "the service did not start")
            self.assertIsNone(process.poll(), "rellink ended before its service")
            time.sleep(0.1)
        tray = self.display.find("Wine System Tray")
        x, y, width, height = self.display.geometry(tray)
        # The idle icon: two dark green screens.
        self.assertGreater(self.display.colours(tray).get(0x006000, 0), 20)
        self.display.click(x + 10, y + height // 2, button=3)
        facts = self.press_box(MODULE_CAPTION, IDYES)
        self.assertEqual(facts.text("box_text"), "Do you really want to dis-install the dialogue module ?")
        self.assertEqual(facts.get("box_icon"), "question")
        self.assertEqual(facts.get("box_owner_desktop"), "0", "owned by the tray window")
        code, _, err = link_ui.finish(process)
        self.assertEqual(link_ui.exit_code(code), 1, err)
        texts = [m.text for m in link_ui.host_messages(host_log) if m.code == 0x800B]
        self.assertRegex(texts[-1].decode(), "^Dialogue module dis-installed by user to %s\\.\r\n$" % TIME)
        self.assertTrue(self.project.log_lines()[-1].startswith("request 0900 withdraw"))


class SetupDialogTests(WithPorts):
    def open_setup(self):
        self.process = link_ui.start_rellink(self.project, "SETUP", display=self.display)
        self.window = self.display.find(SETUP_CAPTION, gone=self.process)
        time.sleep(0.5)
        x, y, width, height = self.display.geometry(self.window)
        # Dialog units from the client area of 316 by 101 units.
        self.origin = (x, y)
        self.units = (round(width * 4 / 316), round(height * 8 / 101))

    def click_units(self, x, y):
        bx, by = self.units
        self.display.click(self.origin[0] + mul_div(x, bx, 4), self.origin[1] + mul_div(y, by, 8))

    def choose_port(self, number):
        # The list has the focus when the dialog opens.
        self.display.key(self.window, "Home", *(["Down"] * (number - 1)))

    def tick_firmware(self):
        self.click_units(104, 15)

    def click_fast_download(self):
        self.click_units(169, 15)

    def click_check_program(self):
        self.click_units(169, 29)

    def click_model_check(self):
        self.click_units(9, 84)                       # the box of the wrapped text under the port's group

    def close(self, key):
        self.display.key(self.window, key)
        code, _, err = link_ui.finish(self.process)
        self.assertEqual(link_ui.exit_code(code), 0, err)

    def test_ok_writes_the_project_settings_and_ends_with_0(self):
        link_ui.user_key(self.display, None)
        self.open_setup()
        self.display.screenshot(link_ui.screenshot_path("rellink_setup_dialog.png"), self.window)
        self.choose_port(3)
        self.tick_firmware()
        self.click_fast_download()                    # ticked at first: cleared
        self.close("Return")
        self.assertEqual(self.project.ini_text(),
                         "[rellink]\r\ncomport=3\r\nnewfirmware=1\r\nfastdownload=0\r\ncheckprogram=1\r\n"
                         "modelcheck=1\r\n")
        self.assertEqual(link_ui.reg_query(self.display, link_ui.USER_KEY, "rellink_port"), None)
        self.assertNotIn("0800", " ".join(self.project.log_lines()), "no executor for SETUP")

    def test_model_check_box_cleared_saves_modelcheck_0(self):
        link_ui.user_key(self.display, None)
        self.open_setup()
        self.click_model_check()                      # ticked at first: cleared
        self.close("Return")
        self.assertEqual(self.project.ini_text(),
                         "[rellink]\r\ncomport=1\r\nnewfirmware=0\r\nfastdownload=1\r\ncheckprogram=1\r\n"
                         "modelcheck=0\r\n")

    def test_ok_makes_the_conf_folder(self):
        os.rmdir(os.path.dirname(self.project.ini))
        self.open_setup()
        self.choose_port(2)
        self.close("Return")
        self.assertEqual(self.project.ini_text(),
                         "[rellink]\r\ncomport=2\r\nnewfirmware=0\r\nfastdownload=1\r\ncheckprogram=1\r\n"
                         "modelcheck=1\r\n")

    def test_ok_that_cannot_save_says_so_and_ends_with_minus_1(self):
        conf = os.path.dirname(self.project.ini)
        os.rmdir(conf)
        open(conf, "w").close()                       # a file where the folder CONF belongs
        self.open_setup()
        self.display.key(self.window, "Return")
        facts = self.press_box(MODULE_CAPTION, IDOK)
        self.assertEqual(facts.text("box_text"), "The settings were not saved: the file %s cannot be written (the "
                         "project folder must exist and be writable)." % wine_env.win_path(self.project.ini))
        self.assertEqual(facts.get("box_icon"), "information")
        code, _, err = link_ui.finish(self.process)
        self.assertEqual(link_ui.exit_code(code), -1, err)
        self.assertFalse(os.path.isdir(conf))

    def test_define_as_default_writes_the_registry_only_into_an_existing_key(self):
        for key_exists in (False, True):
            with self.subTest(key_exists=key_exists):
                link_ui.user_key(self.display, {} if key_exists else None)
                self.open_setup()
                self.choose_port(2)
                self.tick_firmware()
                self.click_check_program()            # ticked at first: cleared
                self.click_units(172, 47)             # Define as parameters by default
                self.close("Escape")                  # Cancel does not undo it
                names = ("rellink_port", "rellink_newfirmware", "rellink_fastdownload", "rellink_checkprogram")
                expected = ([("REG_DWORD", v) for v in ("0x2", "0x1", "0x1", "0x0")] if key_exists
                            else [None] * 4)
                self.assertEqual([link_ui.reg_query(self.display, link_ui.USER_KEY, n) for n in names], expected)
                self.assertIsNone(self.project.ini_text(), "Cancel writes no project settings")

    def test_use_defaults_brings_back_the_registry_values(self):
        link_ui.user_key(self.display, {"rellink_port": 2, "rellink_newfirmware": 0, "rellink_fastdownload": 0,
                                        "rellink_checkprogram": 0})
        self.project.write_ini("[rellink]\r\ncomport=4\r\nnewfirmware=1\r\nfastdownload=1\r\ncheckprogram=1\r\n")
        self.open_setup()
        self.click_units(172, 67)                     # Use the parameters by default
        self.close("Return")
        self.assertEqual(self.project.ini_text(),
                         "[rellink]\r\ncomport=2\r\nnewfirmware=0\r\nfastdownload=0\r\ncheckprogram=0\r\n"
                         "modelcheck=1\r\n")


class PrecedenceTests(WithPorts):
    """The port that rellink opens: only that one has the relay, the others
    cannot be opened, so a wrong choice ends with -1."""

    def run_on(self, port, registry, ini, option="CONNECTOPTION=3"):
        link_ui.user_key(self.display, registry)
        if ini is not None:
            self.project.write_ini(ini)
        for other in range(1, link_ui.COM_PORTS + 1):
            if other != port:
                link_ui.block_port(self, other)
        relay = Relay(self, port)
        host_log = os.path.join(self.project.folder, "host.log")
        code, _, err = link_ui.finish(link_ui.start_rellink(self.project, option, display=self.display,
                                                                host_log=host_log, timing=link_ui.TEST_TIMING))
        self.assertEqual(link_ui.exit_code(code), 128, link_ui.host_messages(host_log))
        return relay

    def test_nothing_stored_takes_com1(self):
        self.run_on(1, None, None)

    def test_project_file_wins_over_the_registry(self):
        self.run_on(2, {"rellink_port": 3}, "[rellink]\r\ncomport=2\r\n")

    def test_registry_port_above_4_is_cut_to_com4(self):
        self.run_on(4, {"rellink_port": 9}, "[rellink]\r\nnewfirmware=0\r\n")

    def test_project_port_0_is_raised_to_com1(self):
        self.run_on(1, {"rellink_port": 3}, "[rellink]\r\ncomport=0\r\n")

    def test_project_port_beyond_32_bits_is_cut_to_com4(self):
        self.run_on(4, {"rellink_port": 3}, "[rellink]\r\ncomport=4294967298\r\n")

    def test_fast_download_of_the_project_file_wins_over_the_registry(self):
        # A relay cell that stores what it gets inverted: the fast download's
        # read-back finds it and the run ends with -1; the exact one does not look.
        for registry, ini, expected in (({"rellink_fastdownload": 0}, "[rellink]\r\nfastdownload=1\r\n", -1),
                                        ({"rellink_fastdownload": 1}, "[rellink]\r\nfastdownload=0\r\n", 128)):
            with self.subTest(ini=ini):
                link_ui.user_key(self.display, registry)
                self.project.write_ini(ini)
                relay = Relay(self, 1, "--bad-cell", "0x1F28")
                host_log = os.path.join(self.project.folder, "host.log")
                code, _, err = link_ui.finish(link_ui.start_rellink(self.project, "CONNECTOPTION=1",
                                                                        display=self.display, host_log=host_log,
                                                                        timing=link_ui.TEST_TIMING))
                self.assertEqual(link_ui.exit_code(code), expected, err)
                texts = b" ".join(m.text or b"" for m in link_ui.host_messages(host_log))
                self.assertEqual(b"Verification failed at address 0x1F28" in texts, expected == -1, texts)
                relay.close()

    def test_program_check_of_the_project_file_wins_over_the_registry(self):
        # The relay holds no program yet: the check's note reaches the host
        # only when the project file asks for the check.
        for registry, ini, noted in (({"rellink_checkprogram": 0}, "[rellink]\r\ncheckprogram=1\r\n", True),
                                     ({"rellink_checkprogram": 1}, "[rellink]\r\ncheckprogram=0\r\n", False)):
            with self.subTest(ini=ini):
                link_ui.user_key(self.display, registry)
                self.project.write_ini(ini)
                relay = Relay(self, 1)
                host_log = os.path.join(self.project.folder, "host.log")
                code, _, err = link_ui.finish(link_ui.start_rellink(self.project, display=self.display,
                                                                        host_log=host_log, timing=link_ui.TEST_TIMING))
                self.assertEqual(link_ui.exit_code(code), 128, err)
                texts = b" ".join(m.text or b"" for m in link_ui.host_messages(host_log))
                self.assertEqual(b"The relay holds a program other than this project's" in texts, noted, texts)
                relay.close()

    def test_firmware_flag_of_the_project_file_places_the_image(self):
        with open(os.path.join(self.project.bin, "_MAIN.BIN"), "rb") as f:
            payload = f.read()[10:]
        relay = self.run_on(1, {"rellink_newfirmware": 0}, "[rellink]\r\nnewfirmware=7\r\n", "CONNECTOPTION=1")
        memory = relay.memory()
        self.assertEqual(memory[IMAGE_NEW_FIRMWARE:IMAGE_NEW_FIRMWARE + len(payload)], payload)


if __name__ == "__main__":
    unittest.main()
