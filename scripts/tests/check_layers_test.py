#!/usr/bin/env python3
"""The layer check on a small tree of its own: a clean tree passes; an include against the folder
order, one outside an area's DEPS, one that climbs to an area declared later, a model's of a higher
model folder of app/ or of any view, and Qt outside the Qt floor each fail with the file and line."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)


class LayerCheck(unittest.TestCase):
    def tree(self):
        root = tempfile.mkdtemp(prefix="tamsel-layers-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        write(root, "CMakeLists.txt", "set(TAMSEL_FOLDERS\n  platform mx engine)\n")
        write(root, "platform/CMakeLists.txt",
              "tamsel_library(tamsel_platform_base SOURCES base/a.cpp DEPS nlohmann_json::nlohmann_json)\n")
        write(root, "platform/base/a.h", "#pragma once\n")
        write(root, "mx/CMakeLists.txt", "tamsel_library(tamsel_mx SOURCES m.cpp DEPS tamsel_platform_base BLAS)\n")
        write(root, "mx/m.h", '#include "platform/base/a.h"\n')
        write(root, "engine/CMakeLists.txt", "tamsel_umbrella(tamsel_engine tamsel_engine_audio tamsel_engine_text)\n")
        write(root, "engine/audio/CMakeLists.txt",
              "tamsel_library(tamsel_engine_audio\n  SOURCES wav.cpp\n  DEPS tamsel_mx)\n")
        write(root, "engine/audio/wav.cpp", '#include <vector>\n#include "mx/m.h"\n#include "platform/base/a.h"\n')
        write(root, "engine/text/CMakeLists.txt", "tamsel_library(tamsel_engine_text SOURCES t.cpp DEPS tamsel_platform_base)\n")
        write(root, "engine/text/t.h", '#include "platform/base/a.h"\n')
        return root

    def run_check(self, root, *extra):
        return subprocess.run([sys.executable, CHECK, "--root", root, *extra], capture_output=True, text=True)

    def test_clean_tree_passes(self):
        result = self.run_check(self.tree())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_include_against_the_folder_order_fails_with_file_and_line(self):
        root = self.tree()
        write(root, "platform/base/a.cpp", '#include "platform/base/a.h"\n\n#include "mx/m.h"\n')
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("platform/base/a.cpp:3: includes mx/m.h: mx/ comes after platform/", result.stdout)

    def test_include_outside_the_declared_deps_fails_with_file_and_line(self):
        root = self.tree()
        write(root, "engine/text/t.cpp", '#include "engine/text/t.h"\n#include "mx/m.h"\n')
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("engine/text/t.cpp:2: includes mx/m.h: tamsel_engine_text does not declare tamsel_mx", result.stdout)

    def test_link_line_that_reaches_a_forbidden_library_fails(self):
        root = self.tree()
        self.assertEqual(self.run_check(root, "--link-line", "tamsel_engine_text", "--forbid", "blas").returncode, 0)
        result = self.run_check(root, "--link-line", "tamsel_engine_audio", "--forbid", "blas")
        self.assertEqual(result.returncode, 1)
        self.assertIn("reaches BLAS", result.stdout)

    def test_library_linked_outside_the_area_call_counts_and_names_match_whole_words(self):
        root = self.tree()
        line = ("--link-line", "tamsel_engine_text", "--forbid", "curl", "mx")
        self.assertEqual(self.run_check(root, *line).returncode, 0)
        write(root, "engine/text/CMakeLists.txt",
              "tamsel_library(tamsel_engine_text SOURCES t.cpp DEPS tamsel_platform_base tamsel_mxtools)\n"
              "target_link_libraries(tamsel_engine_text PRIVATE CURL::libcurl)\n")
        result = self.run_check(root, *line)
        self.assertEqual(result.returncode, 1)
        self.assertIn("reaches CURL::libcurl", result.stdout)
        self.assertNotIn("tamsel_mxtools", result.stdout)


    def feature(self, root, model_source="", view_source=""):
        """A feature of app/: its model at the folder's root, its widgets in views/, declared in that order."""
        write(root, "CMakeLists.txt", "set(TAMSEL_FOLDERS\n  platform mx engine app)\n"
                                      "foreach(folder IN LISTS TAMSEL_FOLDERS)\n  add_subdirectory(${folder})\nendforeach()\n")
        write(root, "app/CMakeLists.txt", "foreach(area IN ITEMS voice voice/views)\n  add_subdirectory(${area})\nendforeach()\n")
        write(root, "app/voice/CMakeLists.txt", "tamsel_library(tamsel_app_voice SOURCES voice.cpp DEPS tamsel_app_voice_views)\n")
        write(root, "app/voice/voice.cpp", '#include "app/voice/voice.h"\n' + model_source)
        write(root, "app/voice/voice.h", "#pragma once\n")
        write(root, "app/voice/views/CMakeLists.txt",
              "tamsel_library(tamsel_app_voice_views SOURCES panel.cpp DEPS tamsel_app_voice Qt6::Widgets)\n")
        write(root, "app/voice/views/panel.h", "#pragma once\n")
        write(root, "app/voice/views/panel.cpp", '#include <QWidget>\n#include "app/voice/voice.h"\n' + view_source)

    def test_views_over_their_model_pass(self):
        root = self.tree()
        self.feature(root)
        result = self.run_check(root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_model_that_includes_its_views_climbs_a_floor(self):
        root = self.tree()
        self.feature(root, model_source='#include "app/voice/views/panel.h"\n')
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("app/voice/voice.cpp:2: includes app/voice/views/panel.h: tamsel_app_voice_views is declared after "
                      "tamsel_app_voice", result.stdout)
        self.assertIn("app/voice/voice.cpp:2: includes app/voice/views/panel.h: a model includes a view", result.stdout)

    def test_qt_in_a_model_folder_fails_by_include_and_by_link(self):
        root = self.tree()
        self.feature(root, model_source="#include <QString>\n")
        write(root, "app/voice/CMakeLists.txt", "tamsel_library(tamsel_app_voice SOURCES voice.cpp DEPS Qt6::Core)\n")
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("app/voice/voice.cpp:2: includes QString: Qt outside the Qt floor", result.stdout)
        self.assertIn("app/voice/CMakeLists.txt: tamsel_app_voice links Qt6::Core outside the Qt floor", result.stdout)
        self.assertNotIn("panel.cpp", result.stdout)

    def folders(self, root, runtime_source="", windows_source=""):
        """Folders of app/ in their two bands: the runtime's model below the indicator's; the indicator's
        views and the windows (a folder of views) above both. One area each."""
        write(root, "CMakeLists.txt", "set(TAMSEL_FOLDERS\n  platform mx engine app)\n"
              "foreach(folder IN LISTS TAMSEL_FOLDERS)\n  add_subdirectory(${folder})\nendforeach()\n")
        write(root, "app/CMakeLists.txt",
              "foreach(area IN ITEMS runtime indicator indicator/views windows)\n  add_subdirectory(${area})\nendforeach()\n")
        write(root, "app/runtime/CMakeLists.txt", "tamsel_library(tamsel_app_runtime SOURCES facade.cpp "
              "DEPS tamsel_app_indicator tamsel_app_indicator_views tamsel_app_windows)\n")
        write(root, "app/runtime/facade.h", "#pragma once\n")
        write(root, "app/runtime/facade.cpp", '#include "app/runtime/facade.h"\n' + runtime_source)
        write(root, "app/indicator/CMakeLists.txt", "tamsel_library(tamsel_app_indicator SOURCES indicator.cpp DEPS tamsel_app_runtime)\n")
        write(root, "app/indicator/indicator.h", "#pragma once\n")
        write(root, "app/indicator/indicator.cpp", '#include "app/indicator/indicator.h"\n#include "app/runtime/facade.h"\n')
        write(root, "app/indicator/views/CMakeLists.txt",
              "tamsel_library(tamsel_app_indicator_views SOURCES panel.cpp DEPS tamsel_app_indicator tamsel_app_runtime)\n")
        write(root, "app/indicator/views/panel.h", "#pragma once\n")
        write(root, "app/indicator/views/panel.cpp", '#include "app/indicator/views/panel.h"\n#include "app/runtime/facade.h"\n')
        write(root, "app/windows/CMakeLists.txt",
              "tamsel_library(tamsel_app_windows SOURCES menu.cpp DEPS tamsel_app_runtime tamsel_app_indicator_views)\n")
        write(root, "app/windows/menu.h", "#pragma once\n")
        write(root, "app/windows/menu.cpp", '#include "app/windows/menu.h"\n' + windows_source)

    def test_folders_of_app_stand_in_two_bands(self):
        cases = [  # (the runtime file's includes, the windows file's includes, what the check says or None)
            ("", '#include "app/runtime/facade.h"\n#include "app/indicator/views/panel.h"\n', None),
            ('#include "app/indicator/indicator.h"\n', "",
             "app/runtime/facade.cpp:2: includes app/indicator/indicator.h: app/indicator/ stands above app/runtime/"),
            ('#include "app/indicator/views/panel.h"\n', "",
             "app/runtime/facade.cpp:2: includes app/indicator/views/panel.h: a model includes a view"),
            ('#include "app/windows/menu.h"\n', "",
             "app/runtime/facade.cpp:2: includes app/windows/menu.h: a model includes a view"),
        ]
        for runtime_source, windows_source, said in cases:
            with self.subTest(said=said):
                root = self.tree()
                self.folders(root, runtime_source, windows_source)
                result = self.run_check(root)
                self.assertEqual(result.returncode, 1 if said else 0, result.stdout + result.stderr)
                if said:
                    self.assertIn(said, result.stdout)

    def test_folder_outside_the_floors_fails(self):
        root = self.tree()
        self.folders(root)
        write(root, "app/attic/CMakeLists.txt", "tamsel_library(tamsel_app_attic SOURCES old.cpp DEPS tamsel_app_windows)\n")
        write(root, "app/attic/old.cpp", '#include "app/windows/menu.h"\n')
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("app/attic/old.cpp:1: includes app/windows/menu.h: app/attic/ is not in check_layers.py's FLOORS of app/ nor "
                      "a folder of views",
                      result.stdout)


if __name__ == "__main__":
    unittest.main()
