#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/DtApply.h"
#include "tests/unit/DtTestSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;
using LineSet = std::set<std::string>;

DtTestNode BaseTree() {
  return DtTestNode{"",
                    {{"compatible", DtText("test")}},
                    {
                        {"a", {{"x", DtCell(1)}, {"keep", DtText("k")}}, {}},
                        {"chosen", {{"bootargs", DtText("old")}}, {}},
                        {"soc", {}, {{"uart@1000", {{"status", DtText("okay")}}, {}}}},
                    }};
}

struct ApplyCase {
  const char *Name;
  UINT32 Op;
  const char *Node;
  const char *Property;
  DtBytes Value;
  LineSet Added;    // lines the tree gains
  LineSet Removed;  // lines the tree loses
  Lines Log;
};

class DtApplyTest : public SimTest {
 protected:
  // A working copy of the base tree with room to grow.
  DtBytes Working(size_t Room = 4096) { return DtWorkingCopy(DtBuildTree(BaseTree()), Room); }

  static LineSet Expected(const LineSet &Added, const LineSet &Removed) {
    Lines Base = DtTreeLines(DtBuildTree(BaseTree()).data());
    LineSet Result(Base.begin(), Base.end());
    for (const std::string &Line : Removed) {
      EXPECT_EQ(Result.erase(Line), 1u) << "not in the base tree: " << Line;
    }
    Result.insert(Added.begin(), Added.end());
    return Result;
  }

  static LineSet Actual(const DtBytes &Tree) {
    Lines Listed = DtTreeLines(Tree.data());
    return LineSet(Listed.begin(), Listed.end());
  }
};

TEST_F(DtApplyTest, EachOperationEditsTheTreeOrLogsItsFailure) {
  DtBytes LyingOverlay = DtBuildOverlay("/a", DtTestNode{"", {{"p", DtCell(1)}}, {}});
  fdt_set_totalsize(LyingOverlay.data(), static_cast<uint32_t>(LyingOverlay.size() + 64));
  const ApplyCase kCases[] = {
      {"set adds a property", DT_OP_SET, "/a", "y", DtText("v"), {"/a:y=76 00"}, {}, {}},
      {"set replaces a property", DT_OP_SET, "/a", "x", DtCell(7), {"/a:x=00 00 00 07"}, {"/a:x=00 00 00 01"}, {}},
      {"set a zero-length property", DT_OP_SET, "/a", "flag", DtBytes{}, {"/a:flag="}, {}, {}},
      {"set creates the missing nodes on the way",
       DT_OP_SET,
       "/a/b/c",
       "p",
       DtCell(2),
       {"/a/b", "/a/b/c", "/a/b/c:p=00 00 00 02"},
       {},
       {"dt: config: set on /a/b/c:p created /a/b"}},
      {"set on the root", DT_OP_SET, "/", "model", DtText("m"), {"/:model=6d 00"}, {}, {}},
      {"delete-prop", DT_OP_DELETE_PROP, "/a", "keep", {}, {}, {"/a:keep=6b 00"}, {}},
      {"delete-prop of a missing property",
       DT_OP_DELETE_PROP,
       "/a",
       "nope",
       {},
       {},
       {},
       {"dt: config: delete-prop on /a:nope failed: FDT_ERR_NOTFOUND"}},
      {"delete-prop on a missing node does not create it",
       DT_OP_DELETE_PROP,
       "/missing",
       "x",
       {},
       {},
       {},
       {"dt: config: delete-prop on /missing:x failed: FDT_ERR_NOTFOUND"}},
      {"add-node",
       DT_OP_ADD_NODE,
       "/soc/i2c@2000/dev@1",
       nullptr,
       {},
       {"/soc/i2c@2000", "/soc/i2c@2000/dev@1"},
       {},
       {"dt: config: add-node on /soc/i2c@2000/dev@1 created /soc/i2c@2000"}},
      {"add-node on an existing node does nothing", DT_OP_ADD_NODE, "/soc/uart@1000", nullptr, {}, {}, {}, {}},
      {"delete-node takes its subtree",
       DT_OP_DELETE_NODE,
       "/soc",
       nullptr,
       {},
       {},
       {"/soc", "/soc/uart@1000", "/soc/uart@1000:status=6f 6b 61 79 00"},
       {}},
      {"delete-node of a missing node",
       DT_OP_DELETE_NODE,
       "/soc/nope",
       nullptr,
       {},
       {},
       {},
       {"dt: config: delete-node on /soc/nope failed: FDT_ERR_NOTFOUND"}},
      {"delete-node of the root is refused",
       DT_OP_DELETE_NODE,
       "/",
       nullptr,
       {},
       {},
       {},
       {"dt: config: delete-node on / failed: FDT_ERR_BADPATH", "dt: config: the root node cannot be deleted"}},
      {"delete-node of the root with a property names delete-prop",
       DT_OP_DELETE_NODE,
       "/",
       "model",
       {},
       {},
       {},
       {"dt: config: delete-node on /:model failed: FDT_ERR_BADPATH",
        "dt: config: the root node cannot be deleted; to delete a property, write op = \"delete-prop\""}},
      {"an overlay that is not a tree",
       DT_OP_OVERLAY,
       nullptr,
       nullptr,
       DtBytes(64, 0x55),
       {},
       {},
       {"dt: config: overlay on (overlay) failed: FDT_ERR_BADMAGIC", "dt: config: overlay (unnamed) not applied"}},
      {"an overlay shorter than a header",
       DT_OP_OVERLAY,
       nullptr,
       nullptr,
       DtBytes{0xD0, 0x0D, 0xFE, 0xED, 0x00, 0x00, 0x00, 0x28},
       {},
       {},
       {"dt: config: overlay on (overlay) failed: FDT_ERR_TRUNCATED", "dt: config: overlay (unnamed) not applied"}},
      {"an overlay whose header claims more than the file holds",
       DT_OP_OVERLAY,
       "/a",
       nullptr,
       LyingOverlay,
       {},
       {},
       {"dt: config: overlay on /a failed: FDT_ERR_TRUNCATED", "dt: config: overlay (unnamed) not applied"}},
      {"an unknown op is passed over silently", 9, "/a", "x", {}, {}, {}, {}},
  };
  for (const ApplyCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    size_t LogBefore = LogLines().size();
    DtBytes Tree = Working();
    DtPatchList Patches;
    Patches.Add(Case.Op, Case.Node, Case.Property, Case.Value);
    UINTN Applied = DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
    EXPECT_EQ(Actual(Tree), Expected(Case.Added, Case.Removed));
    Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()), Case.Log);
    bool Failed = !Case.Log.empty() && Case.Log[0].find(" failed: ") != std::string::npos;
    EXPECT_EQ(Applied, Failed ? 0u : 1u) << "a failed patch is not counted as applied";
  }
}

TEST_F(DtApplyTest, AFailedSetNamesSourceOpNodeAndPropertyAndLaterPatchesStillRun) {
  // No room at all: the new property does not fit, deleting one still works.
  DtBytes Tree = Working(0);
  DtPatchList Patches;
  Patches.Add(DT_OP_SET, "/chosen", "bootargs", DtText(std::string(200, 'q')))
      .Add(DT_OP_DELETE_PROP, "/a", "keep", {}, "entry linux");
  DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
  EXPECT_EQ(LogLines(), (Lines{"dt: config: set on /chosen:bootargs failed: FDT_ERR_NOSPACE"}));
  EXPECT_EQ(Actual(Tree), Expected({}, {"/a:keep=6b 00"}));
}

TEST_F(DtApplyTest, AnOverlayAddsPropertiesAndNodesAndItsStoredBlobStaysIntact) {
  const DtBytes Overlay =
      DtBuildOverlay("/soc", DtTestNode{"", {{"ranges", DtBytes{}}}, {{"led@3000", {{"label", DtText("red")}}, {}}}});
  DtPatchList Patches;
  Patches.Add(DT_OP_OVERLAY, "/soc", nullptr, Overlay, "kit leds");
  const LineSet Want = Expected({"/soc:ranges=", "/soc/led@3000", "/soc/led@3000:label=72 65 64 00"}, {});

  // Twice from the same list, as two boot attempts would.
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    DtBytes Tree = Working();
    DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
    EXPECT_EQ(Actual(Tree), Want) << "attempt " << Attempt;
  }
  const UINT8 *Stored = static_cast<const UINT8 *>(Patches.Data()[0].Value);
  EXPECT_EQ(DtBytes(Stored, Stored + Patches.Data()[0].ValueSize), Overlay);
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(DtApplyTest, AFailedOverlayLeavesTheTreeAsItWasForTheNextPatches) {
  // The overlay's target does not exist: libfdt gives up half-way.
  const DtBytes Overlay = DtBuildOverlay("/nowhere", DtTestNode{"", {{"p", DtCell(1)}}, {}});
  DtBytes Tree = Working();
  DtPatchList Patches;
  Patches.Add(DT_OP_OVERLAY, "/nowhere", nullptr, Overlay).Add(DT_OP_SET, "/a", "after", DtCell(3));
  DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
  EXPECT_EQ(LogLines(), (Lines{"dt: config: overlay on /nowhere failed: FDT_ERR_NOTFOUND",
                               "dt: config: overlay (unnamed) not applied"}));
  EXPECT_EQ(Actual(Tree), Expected({"/a:after=00 00 00 03"}, {}));
}

TEST_F(DtApplyTest, AnOverlayWhoseCopiesCannotBeMadeFailsWithMinusOne) {
  const DtBytes Overlay = DtBuildOverlay("/a", DtTestNode{"", {{"p", DtCell(1)}}, {}});
  for (UINTN Failing = 1; Failing <= 2; Failing++) {
    SCOPED_TRACE(Failing);
    size_t LogBefore = LogLines().size();
    DtBytes Tree = Working();
    DtPatchList Patches;
    Patches.Add(DT_OP_OVERLAY, nullptr, nullptr, Overlay);
    Sim.Pool().FailAllocation(Failing);
    DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
    Sim.Pool().ClearAllocationFailures();
    Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()),
              (Lines{"dt: config: overlay on (overlay) failed: FDT_ERR_NOTFOUND", "dt: config: overlay (unnamed) not applied"}));
    EXPECT_EQ(Actual(Tree), Expected({}, {}));
  }
  EXPECT_EQ(Sim.Pool().LivePoolCount(), 0u) << Sim.Pool().LeakReport();
}

TEST_F(DtApplyTest, AliasPathsResolveOnceAndCreateUnderTheAliasButOneThatIsNoFullPathIsABadPath) {
  // libfdt would look "loop" up as a path again and again, without end.
  DtTestNode Root = BaseTree();
  Root.Children.push_back({"aliases", {{"serial0", DtText("/soc/uart@1000")}, {"loop", DtText("loop")}}, {}});
  const DtBytes Base = DtBuildTree(Root);
  DtBytes Tree = DtWorkingCopy(Base, 4096);
  DtPatchList Patches;
  Patches.Add(DT_OP_DELETE_PROP, "serial0", "status")
      .Add(DT_OP_ADD_NODE, "serial0/dev@38", nullptr)
      .Add(DT_OP_SET, "serial0/dev@38/x", "p", DtCell(1))
      .Add(DT_OP_DELETE_PROP, "loop", "x")
      .Add(DT_OP_DELETE_NODE, "loop/child", nullptr)
      .Add(DT_OP_OVERLAY, nullptr, nullptr, DtBuildOverlay("loop", DtTestNode{"", {{"p", DtCell(1)}}, {}}))
      .Add(DT_OP_SET, "loop", "made", DtCell(2))
      .Add(DT_OP_ADD_NODE, "nosuchalias/dev", nullptr);
  DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
  EXPECT_EQ(LogLines(), (Lines{"dt: config: add-node on serial0/dev@38 created /soc/uart@1000/dev@38",
                               "dt: config: set on serial0/dev@38/x:p created /soc/uart@1000/dev@38/x",
                               "dt: config: delete-prop on loop:x failed: FDT_ERR_BADPATH",
                               "dt: config: delete-node on loop/child failed: FDT_ERR_BADPATH",
                               "dt: config: overlay on (overlay) failed: FDT_ERR_BADPATH",
                               "dt: config: overlay (unnamed) not applied",
                               "dt: config: set on loop:made failed: FDT_ERR_BADPATH",
                               "dt: config: add-node on nosuchalias/dev created /nosuchalias"}));
  // New nodes go under the node the alias names, never to the root; a first
  // name that is no alias is a node of the root.
  Lines Want = DtTreeLines(Base.data());
  LineSet Expected(Want.begin(), Want.end());
  Expected.erase("/soc/uart@1000:status=6f 6b 61 79 00");
  Expected.insert({"/soc/uart@1000/dev@38", "/soc/uart@1000/dev@38/x", "/soc/uart@1000/dev@38/x:p=00 00 00 01",
                   "/nosuchalias", "/nosuchalias/dev"});
  EXPECT_EQ(Actual(Tree), Expected);
}

// An overlay for /a whose content nests Levels nodes, each named "n".
DtBytes NestedOverlay(UINTN Levels) {
  DtTestNode Content{"", {{"p", DtCell(1)}}, {}};
  DtTestNode *Inner = &Content;
  for (UINTN Level = 0; Level < Levels; Level++) {
    Inner->Children.push_back(DtTestNode{"n", {}, {}});
    Inner = &Inner->Children.back();
  }
  return DtBuildOverlay("/a", Content);
}

TEST_F(DtApplyTest, OverlaysDeeperThanTheLimitAreRefusedAndTheRestStillApplies) {
  // The fragment and its __overlay__ node are two levels of the overlay.
  const DtBytes AtLimit = NestedOverlay(DT_MAX_DEPTH - 2);
  ASSERT_EQ(DtTreeDepth(AtLimit.data()), DT_MAX_DEPTH);
  DtBytes Tree = Working(1 << 16);
  DtPatchList Patches;
  Patches.Add(DT_OP_OVERLAY, nullptr, nullptr, AtLimit);
  DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(DtTreeDepth(Tree.data()), DT_MAX_DEPTH - 1);

  // 2,000 levels are what once took the firmware's stack.
  for (UINTN Levels : {static_cast<UINTN>(DT_MAX_DEPTH - 1), static_cast<UINTN>(2000)}) {
    SCOPED_TRACE(Levels);
    size_t LogBefore = LogLines().size();
    DtBytes Fresh = Working(1 << 16);
    DtPatchList Deep;
    Deep.Add(DT_OP_OVERLAY, nullptr, nullptr, NestedOverlay(Levels)).Add(DT_OP_SET, "/a", "after", DtCell(3));
    DtApplyPatches(Fresh.data(), Deep.Data(), Deep.Count());
    Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()),
              (Lines{"dt: config: overlay on (overlay) failed: FDT_ERR_BADOVERLAY",
                     "dt: config: overlay (unnamed) not applied: it nests deeper than 64 levels"}));
    EXPECT_EQ(Actual(Fresh), Expected({"/a:after=00 00 00 03"}, {}));
  }

  // A tree nested too deeply takes no overlay either, and the line says so.
  DtTestNode DeepRoot = BaseTree();
  DtTestNode *Inner = &DeepRoot.Children[0];
  for (UINTN Level = 0; Level < DT_MAX_DEPTH; Level++) {
    Inner->Children.push_back(DtTestNode{"n", {}, {}});
    Inner = &Inner->Children.back();
  }
  DtBytes DeepTree = DtWorkingCopy(DtBuildTree(DeepRoot), 1 << 16);
  size_t LogBefore = LogLines().size();
  DtPatchList Shallow;
  Shallow.Add(DT_OP_OVERLAY, nullptr, nullptr, NestedOverlay(1)).File(u"\\EFI\\Tolvar\\x.dtbo");
  EXPECT_EQ(DtApplyPatches(DeepTree.data(), Shallow.Data(), Shallow.Count()), 0u);
  Lines Log = LogLines();
  EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()),
            (Lines{"dt: config: overlay on (overlay) failed: FDT_ERR_BADOVERLAY",
                   "dt: config: overlay \\EFI\\Tolvar\\x.dtbo not applied: the tree nests deeper than 64 levels"}));
}

TEST_F(DtApplyTest, AFixupSymbolThatIsNoFullPathIsABadPath) {
  // The overlay refers to the label "lbl" of the tree; libfdt looks its
  // __symbols__ value up as a path, and "loop" is an alias of itself.
  DtTestNode Fragment{"fragment@0", {{"target-path", DtText("/n")}}, {{"__overlay__", {{"ref", DtCell(0xFFFFFFFF)}}, {}}}};
  DtTestNode Fixups{"__fixups__", {{"lbl", DtText("/fragment@0/__overlay__:ref:0")}}, {}};
  const DtBytes Overlay = DtBuildTree(DtTestNode{"", {}, {Fragment, Fixups}});
  struct {
    const char *Symbol;
    Lines Log;
    const char *Ref;
  } Cases[] = {
      {"loop", {"dt: config: overlay on (overlay) failed: FDT_ERR_BADPATH", "dt: config: overlay (unnamed) not applied"}, nullptr},
      {"/n", {}, "/n:ref=00 00 00 07"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Symbol);
    DtTestNode Root{"",
                    {},
                    {{"aliases", {{"loop", DtText("loop")}}, {}},
                     {"__symbols__", {{"lbl", DtText(Case.Symbol)}}, {}},
                     {"n", {{"phandle", DtCell(7)}}, {}}}};
    DtBytes Tree = DtWorkingCopy(DtBuildTree(Root), 4096);
    size_t LogBefore = LogLines().size();
    DtPatchList Patches;
    Patches.Add(DT_OP_OVERLAY, nullptr, nullptr, Overlay);
    DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
    Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()), Case.Log);
    LineSet Listed = Actual(Tree);
    EXPECT_EQ(Listed.count("/n:ref=00 00 00 07"), Case.Ref != nullptr ? 1u : 0u);
  }
}

// An overlay whose fragments target the labels Labels of the tree, one
// fragment each, as dtc -@ compiles "&label { p = <1>; };".
DtBytes LabelOverlay(const std::vector<std::string> &Labels) {
  DtTestNode Root{"", {}, {}};
  DtTestNode Fixups{"__fixups__", {}, {}};
  for (size_t Index = 0; Index < Labels.size(); Index++) {
    std::string Fragment = "fragment@" + std::to_string(Index);
    Root.Children.push_back(
        DtTestNode{Fragment, {{"target", DtCell(0xFFFFFFFF)}}, {{"__overlay__", {{"p", DtCell(1)}}, {}}}});
    Fixups.Properties.push_back({Labels[Index], DtText("/" + Fragment + ":target:0")});
  }
  Root.Children.push_back(Fixups);
  return DtBuildTree(Root);
}

TEST_F(DtApplyTest, AFailedOverlayNamesItsFileAndTheLabelsTheTreeLacks) {
  const std::string Many = "label-number-";
  std::vector<std::string> ManyLabels;
  for (int Index = 0; Index < 12; Index++) {
    ManyLabels.push_back(Many + std::to_string(Index));
  }
  struct {
    const char *Name;
    bool Symbols;  // the tree has __symbols__ with the label "soc"
    std::vector<std::string> Labels;
    const char *Failure;
    std::string Detail;
  } Cases[] = {
      {"labels the tree's __symbols__ lacks",
       true,
       {"soc", "uart0", "led"},
       "FDT_ERR_NOTFOUND",
       " not applied: the tree's __symbols__ has no label uart0, led"},
      {"a tree built without labels",
       false,
       {"soc"},
       "FDT_ERR_NOTFOUND",
       " not applied: it uses labels, and the tree was built without labels (dtc -@), so only &{/path} overlays can "
       "apply"},
      {"a long list is cut",
       true,
       ManyLabels,
       "FDT_ERR_NOTFOUND",
       " not applied: the tree's __symbols__ has no label label-number-0, label-number-1, label-number-2, "
       "label-number-3, label-number-4, ..."},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    DtTestNode Root = BaseTree();
    Root.Children[2].Properties.push_back({"phandle", DtCell(5)});
    if (Case.Symbols) {
      Root.Children.push_back({"__symbols__", {{"soc", DtText("/soc")}}, {}});
    }
    const DtBytes Base = DtBuildTree(Root);
    DtBytes Tree = DtWorkingCopy(Base, 4096);
    size_t LogBefore = LogLines().size();
    DtPatchList Patches;
    Patches.Add(DT_OP_OVERLAY, nullptr, nullptr, LabelOverlay(Case.Labels), "kit leds")
        .File(u"\\EFI\\Tolvar\\Kits\\leds.kit\\leds.dtbo")
        .Add(DT_OP_SET, "/a", "after", DtCell(3), "kit leds");
    EXPECT_EQ(DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count()), 1u);
    Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()),
              (Lines{std::string("dt: kit leds: overlay on (overlay) failed: ") + Case.Failure,
                     "dt: kit leds: overlay \\EFI\\Tolvar\\Kits\\leds.kit\\leds.dtbo" + Case.Detail}));
    // The tree is as it was, and the next patch still applies.
    Lines Want = DtTreeLines(Base.data());
    LineSet Expected(Want.begin(), Want.end());
    Expected.insert("/a:after=00 00 00 03");
    EXPECT_EQ(Actual(Tree), Expected);
  }

  // With every label there, the overlay applies and nothing more is said.
  DtTestNode Root = BaseTree();
  Root.Children[2].Properties.push_back({"phandle", DtCell(5)});
  Root.Children.push_back({"__symbols__", {{"soc", DtText("/soc")}}, {}});
  DtBytes Tree = DtWorkingCopy(DtBuildTree(Root), 4096);
  size_t LogBefore = LogLines().size();
  DtPatchList Patches;
  Patches.Add(DT_OP_OVERLAY, nullptr, nullptr, LabelOverlay({"soc"})).File(u"x.dtbo");
  EXPECT_EQ(DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count()), 1u);
  EXPECT_EQ(LogLines().size(), LogBefore);
  EXPECT_EQ(Actual(Tree).count("/soc:p=00 00 00 01"), 1u);
}

TEST_F(DtApplyTest, FindOrCreateNodeWalksAndCreatesPaths) {
  struct PathCase {
    const char *Path;
    const char *Expected;  // the path of the node returned; null: refused as a bad path
    LineSet Added;
  };
  const std::string Longest = "/a/" + std::string(127, 'n');
  const std::string TooLong = "/a/" + std::string(128, 'n') + "/b";
  const PathCase kCases[] = {
      {"", "/", {}},
      {"/", "/", {}},
      {"///", "/", {}},
      {"/a", "/a", {}},
      {"//a//", "/a", {}},
      // Without a leading '/' the first name is an alias only when the
      // tree has one of that name (it has none): else the path is from the
      // root, as paths written without the slash always were.
      {"a", "/a", {}},
      {"a/b", "/a/b", {"/a/b"}},
      {"soc/uart", "/soc/uart@1000", {}},
      {"/soc/uart@1000", "/soc/uart@1000", {}},
      {"/soc/uart", "/soc/uart@1000", {}},
      {"/a//b/", "/a/b", {"/a/b"}},
      {"/x/y/z", "/x/y/z", {"/x", "/x/y", "/x/y/z"}},
      {Longest.c_str(), Longest.c_str(), {Longest}},
      // A longer name is refused, never cut into another.
      {TooLong.c_str(), nullptr, {}},
  };
  for (const PathCase &Case : kCases) {
    SCOPED_TRACE(Case.Path);
    DtBytes Tree = Working();
    INTN Node = DtFindOrCreateNode(Tree.data(), Case.Path);
    if (Case.Expected == nullptr) {
      EXPECT_EQ(Node, -FDT_ERR_BADPATH);
    } else {
      ASSERT_GE(Node, 0);
      char Path[512];
      ASSERT_EQ(fdt_get_path(Tree.data(), static_cast<int>(Node), Path, sizeof(Path)), 0);
      EXPECT_EQ(std::string(Path), Case.Expected);
    }
    EXPECT_EQ(Actual(Tree), Expected(Case.Added, {}));
  }
}

TEST_F(DtApplyTest, ANodeNameTooLongIsRefusedWithItsBeginning) {
  DtBytes Tree = Working();
  const std::string Name = std::string(40, 'q') + std::string(100, 'r');
  DtPatchList Patches;
  Patches.Add(DT_OP_SET, ("/a/" + Name).c_str(), "p", DtCell(1), "entry l");
  DtApplyPatches(Tree.data(), Patches.Data(), Patches.Count());
  EXPECT_EQ(LogLines(), (Lines{"dt: entry l: set on /a/" + Name + ":p failed: FDT_ERR_BADPATH",
                               "dt: entry l: node name '" + std::string(32, 'q') + "...' is longer than 127 characters"}));
  EXPECT_EQ(Actual(Tree), Expected({}, {}));
}

TEST_F(DtApplyTest, FindOrCreateNodeReturnsLibfdtsErrorWhenTheTreeIsFull) {
  DtBytes Tree = Working(0);
  EXPECT_EQ(DtFindOrCreateNode(Tree.data(), "/new/deeper"), -FDT_ERR_NOSPACE);
  EXPECT_EQ(Actual(Tree), Expected({}, {}));
}

}  // namespace
