#!/usr/bin/env python3
"""Fails on an include that goes against the folder order or an area's declared DEPS.

The folder order is TAMSEL_FOLDERS in the top CMakeLists.txt (DESIGN.md's layout): a folder may
include only itself and folders before it. Each area declares itself with
tamsel_library(NAME SOURCES ... DEPS ...) in its CMakeLists.txt; the files under that folder (but
not under a deeper area) belong to it and may include only their own area, the areas their DEPS
(and PRIVATE_DEPS) reach (tamsel_umbrella targets stand for the areas they list) and, in tests/, platform/testing
(and player/testing in the tests of the player and its host window, app/player_window).
Inside a top folder an area may include only the areas declared before it, in the order CMake adds
them (app/'s and player/'s lists of areas): no include climbs back up a floor.

Inside app/ and player/ the product files (not the tests') stand in two bands. The models (each
feature's model at its folder's root) stand on floors, from the ground up as FLOORS lists their
folders: a model may include only its own folder's model and the models below it, and never a view.
Above all of them stands the views band: every views/ area and the folders that are wholly views
(QT_FOLDERS) may include any model and any view area declared before their own (the order of areas
below). A model's include of a higher model and a folder neither in FLOORS nor wholly views each
fail: no model climbs.

Only the Qt floor uses Qt: a file that includes a Qt header, or an area that links Qt6::..., must lie
in a views/ folder (the widgets of the feature whose model is the folder above), in platform/ui, or
in one of the folders named below as wholly views; a feature's model folder never does.
Prints "file:line: ..." for each violation and exits 1.

  check_layers.py [--root DIR] [--link-line TARGET...] [--forbid NAME...]

--link-line with --forbid also fails when the named targets' DEPS (and what target_link_libraries
adds to them) reach a forbidden target or library: a word of its name, or lib<word> (TamselInput's
link line must reach neither curl nor http nor mx).
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
SKIPPED = {"build", ".git", "third_party"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CALL = re.compile(r"\b(tamsel_library|tamsel_umbrella)\s*\(([^)]*)\)", re.S)
LINK = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.S)
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
FOLDERS = re.compile(r"set\s*\(\s*TAMSEL_FOLDERS\s+([^)]*)\)", re.S)
QT_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]|Qt)")
# The Qt floor besides every views/ folder: platform/ui and the folders of views that hold no model
# (the program's own folder and the windows, pages and tools that show the models below them; the
# player's brand, chrome, browsing, screen, root and stills). Outside the library, bench/ may
# measure views too.
QT_FOLDERS = (
    "platform/ui",
    "app/app", "app/windows", "app/main_window", "app/debug", "app/link", "app/snapshots", "app/player_window",
    "player/brand", "player/chrome", "player/browse", "player/screen", "player/root", "player/stills",
    "bench",
)
# Top folders whose areas are not yet held to their declared order: engine/'s pack loading is
# declared with the packs, before the decoder, encoder and model it loads into.
UNORDERED = {"engine"}
# The models' floors inside app/ and player/, from the ground up: the folders that hold a model at
# their root. The folders that are wholly views (QT_FOLDERS, and app/views, the shared kit) stand
# with every views/ area above all of them.
FLOORS = {
    "app": ["capture", "runtime_records", "logs", "diagnostics", "runtime", "indicator", "bridge", "reports",
            "settings", "onboarding", "state", "vocabulary", "coordination"],
    "player": ["client", "media", "session", "playback", "captions", "cast", "model", "library", "stats"],
}
SUBDIRECTORY = re.compile(r"\b(add_subdirectory|foreach|tamsel_library)\s*\(([^)]*)\)", re.S)
SETTING = re.compile(r"\bset\s*\(\s*(\w+)\s+([^)]*)\)", re.S)


def words(text):
    return [w for w in re.sub(r"#[^\n]*", "", text).split() if w]


def area_folder(root, folder, name, sources):
    """The folder an area owns: its sources' common folder (several areas may be declared in one
    CMakeLists.txt), or for a header-only area the subfolder its name ends in, when there is one."""
    if sources:
        common = os.path.commonpath([os.path.dirname(os.path.join(folder, s)) or "." for s in sources])
        return os.path.normpath(common).replace(os.sep, "/")
    suffix = name.split("_")[-1]
    if os.path.isdir(os.path.join(root, folder, suffix)):
        return os.path.normpath(os.path.join(folder, suffix)).replace(os.sep, "/")
    return folder


def read_cmake(root):
    """Areas by target name: (folder, deps, owns files)."""
    areas, links = {}, []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build"))
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        for kind, body in CALL.findall(text):
            args = words(body)
            if not args or args[0].startswith("$"):
                continue
            name, deps, sources, section = args[0], [], [], None
            for word in args[1:]:
                if word in ("SOURCES", "DEPS", "PRIVATE_DEPS"):
                    section = word
                elif section in ("DEPS", "PRIVATE_DEPS") or kind == "tamsel_umbrella":
                    deps.append(word)
                elif section == "SOURCES":
                    sources.append(word)
            areas[name] = (area_folder(root, rel, name, sources), deps, kind == "tamsel_library")
        links.extend(LINK.findall(text))
    # A library an area links outside its tamsel_library call is on its users' link lines too.
    for body in links:
        args = words(body)
        if args and args[0] in areas:
            areas[args[0]][1].extend(word for word in args[1:] if word not in SCOPES)
    return areas


def declared_order(root):
    """Every area's place in the order CMake declares them: add_subdirectory and foreach over ITEMS or
    a list set in the same file are followed where they stand."""
    order = []

    def visit(folder):
        text = re.sub(r"#[^\n]*", "", open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8").read())
        lists = {name: body.split() for name, body in SETTING.findall(text)}
        for kind, body in SUBDIRECTORY.findall(text):
            args = body.split()
            if kind == "tamsel_library":
                order.append(args[0])
                continue
            if kind == "add_subdirectory":
                subs = args[:1]
            elif args[1:3] == ["IN", "ITEMS"]:
                subs = args[3:]
            elif args[1:3] == ["IN", "LISTS"]:
                subs = [item for name in args[3:] for item in lists.get(name, [])]
            else:
                subs = []
            for sub in subs:
                path = os.path.normpath(os.path.join(folder, sub))
                if not sub.startswith("$") and os.path.exists(os.path.join(root, path, "CMakeLists.txt")):
                    visit(path)

    visit(".")
    return {name: index for index, name in enumerate(order)}


def in_qt_floor(path):
    """Whether a file or an area's folder lies in the Qt floor."""
    return "views" in path.split("/") or any(path == folder or path.startswith(folder + "/") for folder in QT_FOLDERS)


def folder_order(root):
    match = FOLDERS.search(open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read())
    return words(match.group(1)) if match else []


def names_library(name, word):
    """Whether a target or library name stands for `word`: one of its words, or lib<word>
    (CURL::libcurl and tamsel_platform_http name curl and http; tamsel_mx names mx)."""
    tokens = re.split(r"[^a-z0-9]+", name.lower())
    return word.lower() in tokens or "lib" + word.lower() in tokens


def reach(areas, names):
    """Every name the DEPS of `names` reach, the names included."""
    seen, stack = set(), list(names)
    while stack:
        name = stack.pop()
        if name in seen:
            continue
        seen.add(name)
        if name in areas:
            stack.extend(areas[name][1])
    return seen


def owner(owned, path):
    """The area whose folder is the deepest one holding `path`, or None."""
    best = None
    for folder, name in owned.items():
        if folder == "." or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, name)
    return best[1] if best else None


def folder_climb(path, number, included, problems):
    """A product file's include against the two bands of its own top folder (app/, player/): a model's
    of a view or of a higher model. The views band is the Qt floor; between view areas the areas'
    declared order holds."""
    parts, target = path.split("/"), included.split("/")
    floors = FLOORS.get(parts[0])
    if floors is None or len(parts) < 3 or parts[0] != target[0] or len(target) < 3:
        return
    if "tests" in parts or "testing" in parts:
        return  # a test's program may gather what stands above its folder; its area's DEPS hold it
    if parts[1] == target[1]:
        if not in_qt_floor(path) and in_qt_floor(included):
            problems.append(f"{path}:{number}: includes {included}: a model includes a view")
        return
    for file in (path, included):
        folder = file.split("/")[1]
        if folder not in floors and not in_qt_floor(file):
            problems.append(f"{path}:{number}: includes {included}: {parts[0]}/{folder}/ is not in "
                            f"check_layers.py's FLOORS of {parts[0]}/ nor a folder of views")
            return
    if in_qt_floor(path):
        return
    if in_qt_floor(included):
        problems.append(f"{path}:{number}: includes {included}: a model includes a view")
        return
    if floors.index(target[1]) <= floors.index(parts[1]):
        return
    problems.append(f"{path}:{number}: includes {included}: {parts[0]}/{target[1]}/ stands above {parts[0]}/{parts[1]}/")


def check(root):
    areas = read_cmake(root)
    order = folder_order(root)
    declared = declared_order(root)
    owned = {folder: name for name, (folder, _, owns) in areas.items() if owns}
    problems = []
    for name, (folder, deps, owns) in sorted(areas.items()):
        qt = sorted(dep for dep in deps if dep.startswith("Qt6::"))
        if owns and qt and not in_qt_floor(folder):
            problems.append(f"{folder}/CMakeLists.txt: {name} links {' '.join(qt)} outside the Qt floor")
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build"))
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
            top = path.split("/")[0]
            if top not in order:
                continue
            area = owner(owned, path)
            allowed = {owned_name for owned_name in reach(areas, [area])} if area else set()
            in_tests = "/tests/" in path or "/testing/" in path
            qt_allowed = in_qt_floor(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    if not qt_allowed and QT_INCLUDE.match(line):
                        problems.append(f"{path}:{number}: includes {line.split('<')[1].split('>')[0]}: Qt outside the Qt floor")
                        continue
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    target_top = included.split("/")[0]
                    if target_top not in order or not os.path.exists(os.path.join(root, included)):
                        continue  # a system header or a path relative to the file
                    if order.index(target_top) > order.index(top):
                        problems.append(f"{path}:{number}: includes {included}: {target_top}/ comes after {top}/")
                        continue
                    folder_climb(path, number, included, problems)
                    if area is None:
                        continue
                    target = owner(owned, included)
                    if target is None:
                        continue
                    if target in allowed:
                        climbs = (top not in UNORDERED and target_top == top and target != area
                                  and declared.get(target, -1) > declared.get(area, len(declared)))
                        if climbs:
                            problems.append(f"{path}:{number}: includes {included}: {target} is declared after {area}")
                        continue
                    if in_tests and included.startswith("platform/testing/"):
                        continue
                    # The media server stand-in is the player's test support, for the tests of the player
                    # and of its host window only.
                    player_tests = top == "player" or path.startswith("app/player_window/")
                    if in_tests and player_tests and included.startswith("player/testing/"):
                        continue
                    problems.append(f"{path}:{number}: includes {included}: {area} does not declare {target} in its DEPS")
    return areas, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--link-line", nargs="*", default=[])
    parser.add_argument("--forbid", nargs="*", default=[])
    options = parser.parse_args()
    root = os.path.abspath(options.root)
    areas, problems = check(root)
    if options.link_line:
        missing = [name for name in options.link_line if name not in areas]
        if missing:
            problems.append("link line: unknown targets " + " ".join(missing))
        reached = reach(areas, options.link_line)
        for forbidden in options.forbid:
            hits = sorted(name for name in reached if names_library(name, forbidden))
            if hits:
                problems.append(f"link line of {' '.join(options.link_line)} reaches {', '.join(hits)}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
