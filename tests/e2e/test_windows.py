"""The Windows build, run under wine, next to the Linux build on the same inputs.

Each scenario runs both executables, each in its own copy of the installation (the executable
with template.dbf and sorted.DBF), on byte-identical input files with the same command line.
The delivered table and the other tables must be the same bytes apart from the header's
last-update date, and the log files the same bytes apart from the time stamp line.

Besides, the executable itself (its version information, manifest and icon, no debug
information) and the release package it came in (ZUVREX_WINDOWS_PACKAGE: the files, their text
encodings, and a merge run in place in the unpacked folder, as a user installs it).

Needs ZUVREX_WINDOWS_EXE (the cross-built Zuvrex5.exe, its two tables beside it: the folder the
release package was unpacked into), ZUVREX_WINDOWS_PACKAGE (that package) and the Linux build in
ZUVREX_BIN_DIR (default build/bin); scripts/test-windows.sh builds them and sets them. Without
ZUVREX_WINDOWS_EXE the tests are skipped. wine runs in a private prefix in a temporary
directory with no display; ZUVREX_NO_DIALOGS=1 turns the message boxes into lines on standard
error, so no box can wait for a click.
"""
import datetime
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

import dbf
import dbfread

from test_robustness import former_name, temp_name
from zuvrex_testlib import delivered_line

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_EXE = os.environ.get("ZUVREX_WINDOWS_EXE", "")
WINDOWS_PACKAGE = os.environ.get("ZUVREX_WINDOWS_PACKAGE", "")
LINUX_BIN_DIR = os.environ.get("ZUVREX_BIN_DIR") or os.path.join(HERE, "..", "..", "build", "bin")
SKIP_REASON = ("ZUVREX_WINDOWS_EXE is not set: the Windows build is tested under wine by "
               "scripts/test-windows.sh")

INSTALLED_TABLES = ("template.dbf", "sorted.DBF")
WINE_START_TIMEOUT_SECONDS = 300
RUN_TIMEOUT_SECONDS = 120

LAYOUT = ("NP N(5,0); PERIOD N(1,0); RIK N(4,0); KOD C(10); TYP N(1,0); TIN C(10); "
          "S_NAR N(12,2); S_DOX N(12,2); S_TAXN N(12,2); S_TAXP N(12,2); "
          "OZN_DOX N(3,0); D_PRIYN D; D_ZVILN D; OZN_PILG N(2,0); OZNAKA N(1,0)")

BANNER_BYTES = b"Zuvr for 1DF reports. V1.23\r\r\n"
USAGE_BOX = ("Сшиватель отчетов по форме 1ДФ (1.23)\n"
             "Формат вызова: Zuvrex5.EXE <первый файл> <второй файл> <№ периода>\n\r"
             "Например: Zuvrex5.EXE REPORT.DBF REP_DB01.DBF 4\n")
ENTRY_ERROR_CAPTION = "Ошибка обработки командной строки."
CANNOT_OPEN_INPUT_BOX = "Ошибка\nНе могу открыть входной файл.\n"
NOT_DELIVERED_BOX = "Ошибка\nРезультат сохранить не удалось.\n"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
PACKAGE_FILES = ["Zuvrex5.exe", "template.dbf", "sorted.DBF", "Zuvrex5.INI", "README.txt"]
LOG_FILES = ("Zuvrex5.LOG", "ZuvrLOG.TXT")
TIMESTAMP = re.compile(r"\d\d\.\d\d\.\d{4}  \d\d:\d\d:\d\d")

# Three reports of one employer. A first file name in Cyrillic and a second one with a blank
# show that arguments reach the program whole and in UTF-8 (the log names them).
D = datetime.date
FIRST_INPUT = "ОТЧЕТ.DBF"
INPUTS = {
    FIRST_INPUT: [
        dict(NP=1, TIN="2345678902", S_NAR=15000, S_DOX=15000, S_TAXN=2250, S_TAXP=2250,
             OZN_DOX=101, D_PRIYN=D(2009, 2, 1)),
        dict(NP=2, TIN="1234567899", S_NAR=9000.5, S_DOX=9000.5, S_TAXN=1350.08,
             S_TAXP=1350.08, OZN_DOX=1),
        dict(NP=3, TIN="4567890120", S_NAR=1800, S_DOX=1800, OZN_DOX=22, OZN_PILG=3),
        dict(NP=99999, TIN="XXXXXXXXXX", S_NAR=25800.5, S_DOX=25800.5, S_TAXN=3600.08,
             S_TAXP=3600.08),
    ],
    "REP 2.DBF": [
        dict(NP=1, TIN="1234567899", S_NAR=3000.25, S_DOX=3000.25, S_TAXN=450.04,
             S_TAXP=450.04, OZN_DOX=2),
        dict(NP=2, TIN="2345678902", S_NAR=5000, S_DOX=5000, S_TAXN=750, S_TAXP=750,
             OZN_DOX=101, D_PRIYN=D(2009, 2, 1), D_ZVILN=D(2010, 3, 15)),
        dict(NP=3, TIN="5678901233", S_NAR=7300, S_DOX=7300, S_TAXN=1095, S_TAXP=1095,
             OZN_DOX=102),
    ],
    "REP3.DBF": [
        dict(NP=1, TIN="1234567899", S_NAR=100.1, S_DOX=100.1, S_TAXN=15.02, S_TAXP=15.02,
             OZN_DOX=1),
        dict(NP=2, TIN="0123456781", S_NAR=50, S_DOX=50, OZN_DOX=126),
    ],
}
MERGED_ROWS = 5
SETTINGS = ("[main]\nAddCount=2\n\n[Add1]\nNP=99991\nTIN=0123456789\nS_DOX=9\n\n"
            "[Add2]\nNP=99992\nS_DOX=120.50\n")


def write_report(path, rows):
    table = dbf.Table(path, LAYOUT, dbf_type="db3", codepage="cp1251")
    table.open(dbf.READ_WRITE)
    try:
        for values in rows:
            record = {"RIK": 2010, "KOD": "12345678", "TYP": 0, "PERIOD": 3}
            record.update(values)
            table.append({name.lower(): value for name, value in record.items()})
    finally:
        table.close()


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def table_without_date(path):
    """The bytes of a DBF file with the header's last-update date (bytes 1-3) blanked."""
    data = bytearray(read_bytes(path))
    data[1:4] = b"\0\0\0"
    return bytes(data)


def log_lines(path):
    """A log file as Windows-1251 lines; each must end in CR LF."""
    data = read_bytes(path)
    assert data.endswith(b"\r\n"), f"{path} does not end in CR LF"
    return data[:-2].decode("cp1251").split("\r\n")


class Run:
    def __init__(self, directory, completed, windows=False):
        self.dir = directory
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        text = completed.stderr.decode("utf-8")
        if windows:
            # Lines that wine itself writes, such as a fault in one of its own threads (seen once
            # in a run that exited 0 with all its output), are not the program's; a fault of the
            # program shows in its exit status and its output, which the tests check.
            text = "".join(line for line in text.splitlines(keepends=True)
                           if not line.startswith("wine: "))
        # Windows writes a redirected standard error with CR LF line ends, which every Notepad
        # shows as lines; compared with the Linux build's, they count as line feeds.
        self.bare_line_feeds = text.replace("\r\n", "").count("\n") if windows else 0
        self.stderr = text.replace("\r\n", "\n") if windows else text

    def path(self, name):
        return os.path.join(self.dir, name)

    def describe(self):
        return f"in {self.dir}: exit {self.returncode}, stdout {self.stdout!r}\n{self.stderr}"


@unittest.skipUnless(WINDOWS_EXE, SKIP_REASON)
class WindowsBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zuvrex_windows_")
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.root, "wineprefix"),
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                       ZUVREX_NO_DIALOGS="1")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            cls.env.pop(name, None)
        cls.wine = shutil.which(os.environ.get("WINE", "wine"))
        if cls.wine is None:
            raise RuntimeError("ZUVREX_WINDOWS_EXE is set but wine is not installed")
        # The first start of wine creates the prefix, which takes a while; it is done once here.
        subprocess.run([cls.wine, "wineboot", "--init"], env=cls.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=WINE_START_TIMEOUT_SECONDS, check=True)
        cls.case_number = 0

    @classmethod
    def tearDownClass(cls):
        wineserver = shutil.which("wineserver")
        if wineserver:
            subprocess.run([wineserver, "-k"], env=cls.env, capture_output=True, timeout=60)
        for top, dirs, files in os.walk(cls.root):
            for name in dirs + files:
                path = os.path.join(top, name)
                if not os.path.islink(path):
                    os.chmod(path, stat.S_IRWXU)
        shutil.rmtree(cls.root, ignore_errors=True)

    def install(self, name, executable, inputs, settings):
        """A fresh installation directory holding `executable`, the tables beside it, the
        input files (copied from `inputs`) and, when given, Zuvrex5.INI."""
        directory = os.path.join(self.case_dir, name)
        os.makedirs(directory)
        source_dir = os.path.dirname(os.path.abspath(executable))
        for file_name in (os.path.basename(executable),) + INSTALLED_TABLES:
            shutil.copy2(os.path.join(source_dir, file_name), directory)
        for file_name in os.listdir(inputs):
            shutil.copy2(os.path.join(inputs, file_name), directory)
        if settings is not None:
            with open(os.path.join(directory, "Zuvrex5.INI"), "wb") as handle:
                handle.write(settings.replace("\n", "\r\n").encode("cp1251"))
        return directory

    def new_case(self):
        """A fresh directory for the files of one case, as self.case_dir."""
        type(self).case_number += 1
        self.case_dir = os.path.join(self.root, f"case{self.case_number}")
        os.makedirs(self.case_dir)

    def run_windows(self, program, arguments, cwd, env=None):
        completed = subprocess.run([self.wine, program] + list(arguments), cwd=cwd,
                                   env=env or self.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
        return Run(os.path.dirname(program), completed, windows=True)

    def run_both(self, arguments, reports=None, settings=None, read_only=(), arrange=None,
                 env=None):
        """Runs the Linux and the Windows build with `arguments` on copies of the same files,
        after `arrange` (when given) was called with each installation directory, in the
        environment `env` (by default the tests' own); returns (linux, windows) runs."""
        self.new_case()
        inputs = os.path.join(self.case_dir, "inputs")
        os.makedirs(inputs)
        for name, rows in (reports or {}).items():
            write_report(os.path.join(inputs, name), rows)
        runs = []
        for name, executable, prefix in (
                ("linux", os.path.join(LINUX_BIN_DIR, "Zuvrex5"), []),
                ("windows", WINDOWS_EXE, [self.wine])):
            directory = self.install(name, executable, inputs, settings)
            for file_name in read_only:
                os.chmod(os.path.join(directory, file_name), 0o444)
            if arrange is not None:
                arrange(directory)
            program = os.path.join(directory, os.path.basename(executable))
            completed = subprocess.run(prefix + [program] + list(arguments), cwd=directory,
                                       env=env or self.env, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=RUN_TIMEOUT_SECONDS)
            runs.append(Run(directory, completed, windows=name == "windows"))
        return runs

    def assert_same_results(self, linux, windows, delivered):
        """The tables and the log files of the two runs agree, and the Windows run left no
        file the Linux run did not (no temporary files)."""
        for name in (delivered,) + INSTALLED_TABLES:
            with self.subTest(table=name):
                self.assertEqual(table_without_date(windows.path(name)),
                                 table_without_date(linux.path(name)))
        for name in LOG_FILES:
            with self.subTest(log=name):
                windows_lines = log_lines(windows.path(name))
                self.assertRegex(windows_lines[0], TIMESTAMP)
                self.assertEqual(windows_lines[1:], log_lines(linux.path(name))[1:])
        linux_names = sorted(os.listdir(linux.dir))
        windows_names = sorted(os.listdir(windows.dir))
        self.assertEqual([n for n in windows_names if n != "Zuvrex5.exe"],
                         [n for n in linux_names if n != "Zuvrex5"])

    def test_merge_of_several_inputs_with_extra_rows_is_the_linux_result(self):
        arguments = list(INPUTS) + ["4"]
        linux, windows = self.run_both(arguments, INPUTS, SETTINGS)
        self.assertEqual(linux.returncode, 0, linux.describe())
        self.assertEqual(windows.returncode, 0, windows.describe())
        self.assertEqual(windows.stdout, b"")
        # The amount with decimals of Add2 is told, naming the settings file, then the outcome.
        warning = "», раздел [Add2], ключ S_DOX: «120.50» — не целое число; взято значение 9."
        done = delivered_line(FIRST_INPUT, MERGED_ROWS, 3)
        self.assertEqual(windows.bare_line_feeds, 0, windows.describe())
        for run in (linux, windows):
            lines = run.stderr.split("\n")
            self.assertEqual(len(lines), 3, run.describe())
            self.assertRegex(lines[0], "^Файл настроек «.*Zuvrex5.INI" + re.escape(warning) + "$")
            self.assertEqual(lines[1:], [done, ""])
        self.assert_same_results(linux, windows, FIRST_INPUT)

        rows = list(dbfread.DBF(windows.path(FIRST_INPUT), encoding="cp1251"))
        self.assertEqual([row["NP"] for row in rows],
                         list(range(1, MERGED_ROWS + 1)) + [99991, 99992, 99999])
        log = log_lines(windows.path("Zuvrex5.LOG"))
        for name in INPUTS:
            self.assertIn(f'Добавляем данные из "{name}"', log)
        self.assertEqual(log[-2:], ["Результат сохранен успешно.", "Сохраняем отчет"])

    def test_read_only_first_input_stays_as_it_was_and_the_log_says_so(self):
        reports = {name: INPUTS[name] for name in (FIRST_INPUT, "REP3.DBF")}
        linux, windows = self.run_both([FIRST_INPUT, "REP3.DBF", "4"], reports,
                                       read_only=[FIRST_INPUT])
        self.assertEqual(linux.returncode, 1, linux.describe())
        self.assertEqual(windows.returncode, 1, windows.describe())
        self.assertEqual(read_bytes(windows.path(FIRST_INPUT)),
                         read_bytes(os.path.join(self.case_dir, "inputs", FIRST_INPUT)))
        self.assert_same_results(linux, windows, FIRST_INPUT)
        self.assertEqual(log_lines(windows.path("Zuvrex5.LOG"))[-2:],
                         ["Результат сохранить не удалось.", "Сохраняем отчет"])
        # The advice fits the system: the attribute on Windows, the permissions on Linux.
        self.assertEqual(windows.stderr.split("\n")[1:], linux.stderr.split("\n")[1:])
        self.assertIn("(снимите флажок «Только чтение» в его свойствах)", windows.stderr)
        self.assertIn("chmod u+w", linux.stderr)
        # A result that was not delivered is shown in a box, after the line that says why.
        self.assertRegex(windows.stderr, r"read-only[^\n]*\n" + re.escape(NOT_DELIVERED_BOX) + "$")

    def test_boxes_and_banner_are_those_of_the_linux_build(self):
        one_report = {"A.DBF": INPUTS["REP3.DBF"]}

        def entry_box(arguments):
            # The box shows the raw command line; only its end is the same on both systems.
            return (re.escape(ENTRY_ERROR_CAPTION) + r"\n[^\n]*Zuvrex5(\.exe)?\"? " +
                    re.escape(" ".join(arguments)) + r"\n")

        # Each box right after the lines that say why: in Russian, then the system's words; a
        # table used after it could not be opened adds nothing before the last box.
        bad_period = ("Последним аргументом должен быть номер периода — целое число, например "
                      "4.\nthe period number (the last argument): 'IV' is not a valid integer "
                      "value\n")
        missing = r"Файл «NONE\.DBF» не найден\.\n[^\n]*'NONE\.DBF'[^\n]*\n"
        no_dialogs = dict(self.env, ZUVREX_NO_DIALOGS="yes")  # any value but "0" and empty
        cases = [
            # name, arguments, exit status, standard output, boxes in order (regular
            # expressions), environment
            ("no arguments: usage", [], 0, BANNER_BYTES, [re.escape(USAGE_BOX)], None),
            ("a question mark: usage", ["A.DBF", "B?.DBF", "4"], 0, BANNER_BYTES,
             [re.escape(USAGE_BOX)], None),
            ("no dialogs with another value than 1", [], 0, BANNER_BYTES, [re.escape(USAGE_BOX)],
             no_dialogs),
            ("period not a number", ["A.DBF", "IV"], 1, b"",
             ["^" + re.escape(bad_period) + entry_box(["A.DBF", "IV"]) + "$"], None),
            ("second input missing", ["A.DBF", "NONE.DBF", "4"], 1, b"",
             ["^" + missing + re.escape(CANNOT_OPEN_INPUT_BOX) +
              entry_box(["A.DBF", "NONE.DBF", "4"]) + "$"], None),
        ]
        for name, arguments, status, stdout, boxes, env in cases:
            with self.subTest(name):
                linux, windows = self.run_both(arguments, one_report, env=env)
                for run in (linux, windows):
                    self.assertEqual(run.returncode, status, run.describe())
                    self.assertEqual(run.stdout, stdout, run.describe())
                    self.assertRegex(run.stderr, "(?s)" + ".*".join(boxes), run.describe())
                    self.assertFalse(any(os.path.exists(run.path(n)) for n in LOG_FILES))
                    self.assertEqual(read_bytes(run.path("A.DBF")),
                                     read_bytes(os.path.join(self.case_dir, "inputs", "A.DBF")))
                if status == 0:
                    self.assertEqual(windows.stderr, linux.stderr)
                self.assertEqual(windows.bare_line_feeds, 0, windows.describe())

    def test_executable_carries_its_version_information_manifest_and_icon(self):
        import pefile  # Debian's python3-pefile; only this test needs it

        executable = pefile.PE(WINDOWS_EXE)
        strings = {}
        for info in executable.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings[table.LangID.decode()] = {
                        key.decode(): value.decode() for key, value in table.entries.items()}
        self.assertEqual(strings, {"041904B0": {
            "FileDescription": "Сшиватель отчетов по форме 1ДФ",
            "FileVersion": "1.23",
            "ProductVersion": "1.23",
            "ProductName": "Zuvrex5",
            "InternalName": "Zuvrex5",
            "OriginalFilename": "Zuvrex5.exe",
            "CompanyName": "Разработчики Zuvrex5",
            "LegalCopyright": "© 2026 Разработчики Zuvrex5",
        }})
        fixed = executable.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                          fixed.ProductVersionLS), (0x10017, 0, 0x10017, 0))  # 1.23.0.0

        resources = {entry.id: entry for entry in executable.DIRECTORY_ENTRY_RESOURCE.entries}
        manifest_entry = resources[pefile.RESOURCE_TYPE["RT_MANIFEST"]].directory.entries[0]
        self.assertEqual(manifest_entry.id, 1)  # the one Windows reads when it starts a program
        data = manifest_entry.directory.entries[0].data.struct
        manifest = ElementTree.fromstring(executable.get_data(data.OffsetToData, data.Size))
        levels = [e.get("level") for e in manifest.iter(ASM_V3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        self.assertEqual({e.get("Id") for e in manifest.iter(COMPATIBILITY + "supportedOS")},
                         set(SUPPORTED_OS.values()))
        settings = {e.tag.split("}")[1]: e.text for e in manifest.iter()
                    if e.tag.endswith(("}dpiAware", "}dpiAwareness", "}longPathAware"))}
        self.assertEqual(settings, {"dpiAware": "true", "dpiAwareness": "PerMonitorV2",
                                    "longPathAware": "true"})
        icon_groups = resources[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]].directory.entries
        self.assertEqual([group.id for group in icon_groups], [1])
        self.assertEqual(len(resources[pefile.RESOURCE_TYPE["RT_ICON"]].directory.entries), 5)

        # A release build: no symbol table, no debug sections.
        self.assertEqual(executable.FILE_HEADER.PointerToSymbolTable, 0)
        section_names = [section.Name.rstrip(b"\0").decode() for section in executable.sections]
        self.assertEqual([n for n in section_names if n.startswith((".debug", ".zdebug"))], [])

    @unittest.skipUnless(WINDOWS_PACKAGE, "ZUVREX_WINDOWS_PACKAGE is not set")
    def test_package_holds_the_program_its_tables_settings_and_guide(self):
        with zipfile.ZipFile(WINDOWS_PACKAGE) as package:
            self.assertEqual(package.namelist(), PACKAGE_FILES)
            # ASCII names, which no unzipper garbles.
            self.assertTrue(all(name.isascii() for name in package.namelist()))
            self.assertEqual(package.read("Zuvrex5.exe"), read_bytes(WINDOWS_EXE))
            guide = package.read("README.txt")
            settings = package.read("Zuvrex5.INI")
        # Notepad shows the guide right on any Windows: UTF-8 with a byte order mark, CR LF.
        self.assertTrue(guide.startswith(b"\xef\xbb\xbf"))
        guide_text = guide[3:].decode("utf-8")
        self.assertNotRegex(guide_text, "\r(?!\n)|(?<!\r)\n")
        # It explains every box the program can show, by the box's own words.
        for words in ("Сшиватель отчетов по форме 1ДФ (1.23)", "Не могу открыть SORTED.DBF",
                      "Не могу открыть входной файл.",
                      "Ошибка обработки командной строки.", "Результат сохранить не удалось."):
            self.assertIn(words, guide_text)
        # The settings are what the program reads: Windows-1251 with CR LF.
        settings_text = settings.decode("cp1251")
        self.assertNotRegex(settings_text, "\r(?!\n)|(?<!\r)\n")
        self.assertIn("\r\n[main]\r\nAddCount=0\r\n", settings_text)

    def test_unpacked_package_merges_in_place(self):
        # Installed as a user does: the unpacked folder as it is, settings file and guide
        # included; the reports in a folder of their own, which is the current one.
        self.new_case()
        program_dir = os.path.join(self.case_dir, "Zuvrex5")
        shutil.copytree(os.path.dirname(os.path.abspath(WINDOWS_EXE)), program_dir)
        installed = sorted(os.listdir(program_dir))
        reports_dir = os.path.join(self.case_dir, "Отчеты")
        os.makedirs(reports_dir)
        names = [FIRST_INPUT, "REP 2.DBF"]
        for name in names:
            write_report(os.path.join(reports_dir, name), INPUTS[name])
        original = open(os.path.join(reports_dir, FIRST_INPUT), "rb").read()

        run = self.run_windows(os.path.join(program_dir, "Zuvrex5.exe"), names + ["4"],
                               cwd=reports_dir)

        self.assertEqual((run.returncode, run.stdout), (0, b""), run.describe())
        self.assertEqual(run.stderr, delivered_line(FIRST_INPUT, 4, 2) + "\n")
        rows = list(dbfread.DBF(os.path.join(reports_dir, FIRST_INPUT), encoding="cp1251"))
        self.assertEqual([row["NP"] for row in rows], [1, 2, 3, 4, 99999])
        # The settings file as shipped is read and adds no row; the logs go beside the program.
        log = log_lines(os.path.join(program_dir, "Zuvrex5.LOG"))
        self.assertEqual(log[-5:-1], ["Проверяем INI файл", "Добавим 0 записей.",
                                      "Добавляем итоговую запись", "Результат сохранен успешно."])
        # The first input as it was is kept beside the result, as its .BAK (the undo).
        backup = os.path.splitext(FIRST_INPUT)[0] + ".BAK"
        self.assertEqual(sorted(os.listdir(reports_dir)), sorted(names + [backup]))
        with open(os.path.join(reports_dir, backup), "rb") as handle:
            self.assertEqual(handle.read(), original)
        # Beside them, the ledger of delivered results.
        self.assertEqual(sorted(os.listdir(program_dir)),
                         sorted(installed + list(LOG_FILES) + ["Zuvrex5.MRG"]))

    @unittest.skipUnless(WINDOWS_PACKAGE, "ZUVREX_WINDOWS_PACKAGE is not set")
    def test_batch_file_of_the_guide_merges_in_a_folder_with_a_cyrillic_name(self):
        # The guide's batch file, word for word, beside the reports in a folder whose name holds
        # Russian and Ukrainian letters; the package unpacked where Explorer's "Extract all"
        # puts it by default: a folder named after the zip, beside the zip in Downloads.
        with zipfile.ZipFile(WINDOWS_PACKAGE) as package:
            guide = package.read("README.txt")[3:].decode("utf-8").split("\r\n")
        start = guide.index("    @echo off")
        end = guide.index("", start)
        batch = "".join(line[4:] + "\r\n" for line in guide[start:end])
        folder = os.path.splitext(os.path.basename(WINDOWS_PACKAGE))[0]
        self.assertIn(f'"%USERPROFILE%\\Downloads\\{folder}\\Zuvrex5.exe" REPORT.DBF REP_DB01.DBF 4',
                      batch)
        self.assertIn("pause", batch)
        # The user's profile, as cmd expands %USERPROFILE%, inside the test's own wine prefix.
        batch = 'set "USERPROFILE=C:\\profile"\r\n' + batch
        program_dir = os.path.join(self.env["WINEPREFIX"], "drive_c", "profile", "Downloads",
                                   folder)
        shutil.rmtree(program_dir, ignore_errors=True)
        shutil.copytree(os.path.dirname(os.path.abspath(WINDOWS_EXE)), program_dir)
        self.new_case()
        reports_dir = os.path.join(self.case_dir, "Звіти ґанок 2024")
        os.makedirs(reports_dir)
        write_report(os.path.join(reports_dir, "REPORT.DBF"), INPUTS[FIRST_INPUT])
        write_report(os.path.join(reports_dir, "REP_DB01.DBF"), INPUTS["REP 2.DBF"])
        # Notepad's "ANSI" on a Russian Windows; the guide's file holds no letter outside ASCII.
        with open(os.path.join(reports_dir, "СШИТЬ.bat"), "wb") as handle:
            handle.write(batch.encode("cp1251"))

        # Started from another folder, as a shortcut or Explorer may do; pause reads no key.
        completed = subprocess.run(
            [self.wine, "cmd", "/c", "Z:" + os.path.join(reports_dir, "СШИТЬ.bat").replace("/", "\\")],
            cwd=self.case_dir, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=RUN_TIMEOUT_SECONDS)

        stderr = completed.stderr.decode("utf-8")
        self.assertEqual(completed.returncode, 0, stderr)
        self.assertIn("Готово: результат записан в «REPORT.DBF», добавлено записей: 4, "
                      "объединено: 2.", stderr)
        rows = list(dbfread.DBF(os.path.join(reports_dir, "REPORT.DBF"), encoding="cp1251"))
        self.assertEqual([row["NP"] for row in rows], [1, 2, 3, 4, 99999])

    def test_refused_inputs_settings_and_leftovers_are_handled_as_on_linux(self):
        """Files compared by identity, the kind of the settings file, an input that is a folder
        or whose name is too long, and the temporary files that killed runs left: the Windows
        build refuses, tells and cleans as the Linux build does."""
        one_report = {"A.DBF": INPUTS["REP3.DBF"], "B.DBF": INPUTS["REP 2.DBF"]}
        own = "Входной файл является таблицей самой программы: "
        cases = [
            ("one file twice", ["A.DBF", "B.DBF", "A.DBF", "4"], None,
             'Один и тот же файл указан входным дважды: "A.DBF" и "A.DBF"'),
            ("the work table as an input", ["sorted.DBF", "B.DBF", "4"], None,
             own + '"sorted.DBF"'),
            ("the result table as an input", ["A.DBF", "template.dbf", "4"], None,
             own + '"template.dbf"'),
            ("a folder as the settings file", ["A.DBF", "B.DBF", "4"],
             lambda directory: os.mkdir(os.path.join(directory, "Zuvrex5.INI")),
             "Файл настроек не является обычным файлом: "),
            ("a folder as an input", ["A.DBF", "ПАПКА.DBF", "4"],
             lambda directory: os.mkdir(os.path.join(directory, "ПАПКА.DBF")),
             "«ПАПКА.DBF» — это папка, а не файл.\n"),
            ("a name too long", ["A.DBF", "Я" * 256 + ".DBF", "4"], None,
             "» слишком длинное: в имени файла или папки может быть не больше 255 знаков.\n"),
        ]
        for name, arguments, arrange, reason in cases:
            with self.subTest(name):
                linux, windows = self.run_both(arguments, one_report, arrange=arrange)
                for run in (linux, windows):
                    self.assertEqual(run.returncode, 1, run.describe())
                    self.assertIn(reason, run.stderr, run.describe())
                    self.assertFalse(any(os.path.exists(run.path(n)) for n in LOG_FILES))
                    self.assertEqual(read_bytes(run.path("A.DBF")),
                                     read_bytes(os.path.join(self.case_dir, "inputs", "A.DBF")))

        old = datetime.datetime.now().timestamp() - 120
        leftovers = [temp_name("A.DBF", "1f2e3"), temp_name("Zuvrex5.LOG", "4c5b6")]
        young = temp_name("sorted.DBF", "young")

        def leave_leftovers(directory):
            for file_name in leftovers + [young]:
                path = os.path.join(directory, file_name)
                with open(path, "wb") as handle:
                    handle.write(b"left by a killed run")
                if file_name != young:
                    os.utime(path, (old, old))

        linux, windows = self.run_both(["A.DBF", "B.DBF", "4"], one_report,
                                       arrange=leave_leftovers)
        for run in (linux, windows):
            self.assertEqual(run.returncode, 0, run.describe())
            self.assertEqual([n for n in os.listdir(run.dir) if n.startswith("~Zuvrex5-")],
                             [young])
        self.assert_same_results(linux, windows, "A.DBF")

        # A run killed between the delivery and its last line left the first input's former
        # version under its name of its own: the next run makes it the .BAK, says so, and is
        # refused, so that no amount is added twice.
        def leave_former(directory):
            with open(os.path.join(directory, former_name("A.DBF")), "wb") as handle:
                handle.write(b"the report before the killed run")

        linux, windows = self.run_both(["A.DBF", "B.DBF", "4"], one_report, arrange=leave_former)
        for run in (linux, windows):
            self.assertEqual(run.returncode, 1, run.describe())
            self.assertIn("Прежняя версия файла «A.DBF», оставленная прерванным запуском Zuvrex5 "
                          f"под именем «{former_name('A.DBF')}», сохранена как «A.BAK».\n"
                          "Прерванный запуск Zuvrex5 уже записал результат в первый входной файл",
                          run.stderr)
            self.assertEqual(read_bytes(run.path("A.BAK")), b"the report before the killed run")
            self.assertFalse(os.path.exists(run.path(former_name("A.DBF"))))
            self.assertEqual(read_bytes(run.path("A.DBF")),
                             read_bytes(os.path.join(self.case_dir, "inputs", "A.DBF")))


def main():
    """Runs the tests and ends with one summary line, "N passed, N failed, N skipped"."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # A test whose subtests fail is listed once per subtest; it counts as one failed test.
    failed = len({getattr(test, "test_case", test).id()
                  for test, _ in result.failures + result.errors})
    failed += len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print(f"windows: {passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
