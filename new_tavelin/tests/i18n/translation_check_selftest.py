#!/usr/bin/env python3
"""The translation check itself: a small file holding one entry of each fault, a stand-in for the
update step that finds one text more than the file holds, a small source folder with a text
lupdate cannot see, and a small library folder with a text the file lacks."""
import os
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import translation_check  # noqa: E402

FIXTURE = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Tavelin</name>
    <message><source>好</source><translation>Good</translation></message>
    <message><source>连接</source><comment>connect button</comment><translation>Connect</translation></message>
    <message><source>未译</source><translation type="unfinished"></translation></message>
    <message><source>空</source><translation> </translation></message>
    <message><source>端口 %1 到 %2</source><translation>Port %1</translation></message>
    <message><source>%n 帧</source><translation>%1 frames</translation></message>
    <message><source>仍是中文</source><translation>仍是中文</translation></message>
    <message><source>采集完成，正在计算</source><translation>Capture complete, Solving</translation></message>
    <message><source>固件：%1，APP 数据</source><translation>Firmware: %1, APP data</translation></message>
    <message><source>拇指、食指</source><translation>Thumb, Index</translation></message>
</context>
</TS>
"""

EXPECTED_PROBLEMS = [
    "unfinished: 未译",
    "empty: 空",
    "placeholders differ: 端口 %1 到 %2  ->  Port %1",
    "placeholders differ: %n 帧  ->  %1 frames",
    "still Chinese: 仍是中文  ->  仍是中文",
    "capital after a comma: 采集完成，正在计算  ->  Capture complete, Solving",
]

# Stands in for the update step: adds one new text (and the disambiguated twin of a known one).
FAKE_UPDATE = """#!/usr/bin/env python3
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
extra = ('<message><source>新文本</source><translation type="unfinished"></translation></message>'
         '<message><source>连接</source><comment>connected state</comment>'
         '<translation type="unfinished"></translation></message></context>')
open(path, "w", encoding="utf-8").write(text.replace("</context>", extra))
"""


SOURCE = """// "注释里的引号" opens no literal
auto a = Tavelin::tr("好");
auto b = tavelinText("漏掉的");
auto c = QT_TRANSLATE_NOOP("Tavelin", "第一段\\n"
                           "第二段");
auto d = QStringLiteral("中文");
"""


def unseen_in_fixture(scratch):
    root = os.path.join(scratch, "src")
    os.makedirs(os.path.join(root, "tests"))
    with open(os.path.join(root, "a.cpp"), "w", encoding="utf-8") as f:
        f.write(SOURCE)
    with open(os.path.join(root, "tests", "a_test.cpp"), "w", encoding="utf-8") as f:
        f.write('auto t = "测试夹具";\n')
    return translation_check.unseen_literals(root, {"好", "第一段\n第二段"})


def untranslated_library_texts(scratch):
    root = os.path.join(scratch, "library")
    os.makedirs(os.path.join(root, "tests"))
    with open(os.path.join(root, "texts.cpp"), "w", encoding="utf-8") as f:
        f.write('const char* kDone = "好";\nconst char* kShaky = "手晃动";\n')
    with open(os.path.join(root, "tests", "texts_test.cpp"), "w", encoding="utf-8") as f:
        f.write('auto t = "测试夹具";\n')
    return translation_check.unseen_literals(root, {"好"}, "library text not translated")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        ts = os.path.join(scratch, "fixture.ts")
        with open(ts, "w", encoding="utf-8") as f:
            f.write(FIXTURE)
        update = os.path.join(scratch, "update.py")
        with open(update, "w", encoding="utf-8") as f:
            f.write(FAKE_UPDATE)
        os.chmod(update, os.stat(update).st_mode | stat.S_IEXEC)

        problems = translation_check.problems_in(ts)
        missing = translation_check.missing_from(ts, update)
        unseen = unseen_in_fixture(scratch)
        library = untranslated_library_texts(scratch)
    failures = []
    if problems != EXPECTED_PROBLEMS:
        failures.append("problems:\n  " + "\n  ".join(problems))
    if missing != ["missing: 新文本", "missing: 连接  [connected state]"]:
        failures.append("missing:\n  " + "\n  ".join(missing))
    if unseen != ["not seen by lupdate: a.cpp:3: 漏掉的"]:
        failures.append("unseen:\n  " + "\n  ".join(unseen))
    if library != ["library text not translated: texts.cpp:2: 手晃动"]:
        failures.append("library:\n  " + "\n  ".join(library))
    print("\n".join(failures) or "the check finds every fault of the fixture")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
