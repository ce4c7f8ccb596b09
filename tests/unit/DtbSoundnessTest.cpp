// The FuzzDtbFile target's judgement of a DTB file, which must itself
// survive what the fuzzer feeds it: trees of every header version, and a
// structure without a root.
#include "tests/fuzz/DtbSoundness.h"

#include <gtest/gtest.h>

#include "tests/unit/DtTestSupport.h"

namespace {

DtBytes TreeOfVersion(UINT32 Version) {
  DtBytes Tree = DtBuildTree({"", {{"model", DtText("board")}}, {{"chosen", {{"bootargs", DtText("quiet")}}, {}}}});
  fdt_set_version(Tree.data(), Version);
  fdt_set_last_comp_version(Tree.data(), Version < 16 ? Version : 16);
  return Tree;
}

TEST(DtbSoundnessTest, TreesOlderThanVersion16AreNeverSoundAndNeverCrashTheJudgement) {
  const struct {
    UINT32 Version;
    bool Sound;
  } Cases[] = {{1, false}, {2, false}, {3, false}, {15, false}, {16, true}, {17, true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Version);
    const DtBytes Tree = TreeOfVersion(Case.Version);
    EXPECT_EQ(DtbFileIsSound(Tree.data(), Tree.size()), Case.Sound);
  }
}

TEST(DtbSoundnessTest, AStructureThatEndsBeforeTheRootIsNotSound) {
  DtBytes Tree = TreeOfVersion(17);
  const UINT32 End = FDT_END;
  const UINT8 EndTag[4] = {static_cast<UINT8>(End >> 24), static_cast<UINT8>(End >> 16), static_cast<UINT8>(End >> 8), static_cast<UINT8>(End)};
  std::copy(EndTag, EndTag + 4, Tree.begin() + fdt_off_dt_struct(Tree.data()));
  EXPECT_FALSE(DtbFileIsSound(Tree.data(), Tree.size()));
  EXPECT_FALSE(DtbFileIsSound(Tree.data(), 16)) << "shorter than a header";
}

}  // namespace
