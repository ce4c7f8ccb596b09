// The simulated variable store the variable writer is tested against: it has
// to answer like firmware does, or the writer's tests prove nothing.
#include <gtest/gtest.h>

#include <vector>

#include "efi/Globals.h"
#include "tests/unit/TestSupport.h"

namespace {

EFI_GUID kVendor = {0x11223344, 0x5566, 0x4788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

class SimVariablesTest : public SimTest {
 protected:
  EFI_STATUS Set(const CHAR16 *Name, UINT32 Attributes, std::vector<UINT8> Data) {
    return gRT->SetVariable(const_cast<CHAR16 *>(Name), &kVendor, Attributes, Data.size(), Data.empty() ? nullptr : Data.data());
  }
};

TEST_F(SimVariablesTest, SetGetAndDeleteLikeFirmware) {
  EXPECT_EQ(Set(u"V", 6, {1, 2, 3}), EFI_SUCCESS);

  UINT8 Small[2];
  UINTN Size = sizeof(Small);
  EXPECT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"V"), &kVendor, nullptr, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  UINT8 Data[8];
  UINT32 Attributes = 0;
  Size = sizeof(Data);
  ASSERT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"V"), &kVendor, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Data, Data + Size), (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Attributes, 6u);

  // Other attributes for an existing variable are refused; an empty value
  // deletes it, and deleting what is not there is reported.
  EXPECT_EQ(Set(u"V", 7, {4}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"V", 6, {}), EFI_SUCCESS);
  EXPECT_EQ(Sim.Variables().Find(u"V", kVendor), nullptr);
  EXPECT_EQ(Set(u"V", 6, {}), EFI_NOT_FOUND);
  Size = sizeof(Data);
  EXPECT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"V"), &kVendor, nullptr, &Size, Data), EFI_NOT_FOUND);

  // Runtime access without boot-service access is not a valid combination.
  EXPECT_EQ(Set(u"W", EFI_VARIABLE_RUNTIME_ACCESS, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"", 6, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.Variables().SetCalls().size(), 6u);
}

TEST_F(SimVariablesTest, RestartKeepsOnlyNonVolatileVariables) {
  ASSERT_EQ(Set(u"Volatile", 6, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Kept", 7, {2}), EFI_SUCCESS);
  Sim.Variables().Restart();
  EXPECT_EQ(Sim.Variables().Find(u"Volatile", kVendor), nullptr);
  ASSERT_NE(Sim.Variables().Find(u"Kept", kVendor), nullptr);
  EXPECT_EQ(Sim.Variables().Find(u"Kept", kVendor)->Data, (std::vector<UINT8>{2}));
}

}  // namespace
