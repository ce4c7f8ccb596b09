// libFuzzer target for the ACPI table step: up to four table files made
// from the input (the first few often given a header length that matches
// their size) sit on the configuration volume, `[acpi] add` lists them and
// one missing file, and InstallConfiguredAcpiTables hands them to a
// simulated ACPI table protocol that may refuse every table.
//
// Checked against the rule: a file of at least one table header whose
// header length equals its size goes to the protocol and is installed byte
// for byte (unless the protocol refuses it), every other file is refused
// as corrupted, the missing one is not found; each gets its "acpi " line
// with that status, in list order; the volume has every file handle back
// and, once the model is freed, so has the pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/Toml.h"
#include "core/Log.h"
#include "efi/Print.h"
#include "efi/protocols/AcpiTable.h"
#include "platform/Drivers.h"
#include "sim/SimAcpi.h"
#include "sim/SimFirmware.h"
#include "sim/SimVolume.h"

namespace {

const size_t kMaxInput = 64 * 1024;
const size_t kMaxTables = 4;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

UINT32 HeaderLength(const std::vector<UINT8> &Table) {
  const UINT8 *Field = Table.data() + ACPI_TABLE_LENGTH_OFFSET;
  return Field[0] | (Field[1] << 8) | (Field[2] << 16) | (static_cast<UINT32>(Field[3]) << 24);
}

// The log's lines without their "TOLVAR: " and CR LF.
std::vector<std::string> LogLines(const std::string &Serial) {
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < Serial.size();) {
    size_t End = Serial.find("\r\n", Start);
    Check(End != std::string::npos && Serial.compare(Start, 8, "TOLVAR: ") == 0);
    Lines.push_back(Serial.substr(Start + 8, End - Start - 8));
    Start = End + 2;
  }
  return Lines;
}

std::string StatusText(EFI_STATUS Status) {
  const CHAR8 *Name = StatusName(Status);
  return Name != nullptr ? Name : "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  FuzzedDataProvider Input(Data, Size);
  const size_t Count = Input.ConsumeIntegralInRange<size_t>(1, kMaxTables);
  const bool Refusing = Input.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::vector<std::vector<UINT8>> Tables;
  for (size_t Index = 0; Index < Count; Index++) {
    const bool FixLength = Input.ConsumeBool();
    std::vector<UINT8> Table = Index + 1 == Count ? Input.ConsumeRemainingBytes<UINT8>()
                                                  : Input.ConsumeBytes<UINT8>(Input.ConsumeIntegralInRange<size_t>(0, 4096));
    if (FixLength && Table.size() >= ACPI_TABLE_LENGTH_OFFSET + 4) {
      const UINT32 Length = static_cast<UINT32>(Table.size());
      for (int Byte = 0; Byte < 4; Byte++) {
        Table[ACPI_TABLE_LENGTH_OFFSET + Byte] = static_cast<UINT8>(Length >> (8 * Byte));
      }
    }
    Tables.push_back(Table);
  }

  // A fresh machine per input: its log holds this input's lines only.
  SimFirmware Firmware;
  LogFindSerialPort();
  SimAcpiTables Acpi(Firmware.Protocols());
  if (Refusing) {
    Acpi.FailInstall(EFI_OUT_OF_RESOURCES);
  }
  SimVolume Volume(Firmware.Protocols());
  std::string Config = "version = 1\n[acpi]\nadd = [";
  for (size_t Index = 0; Index < Tables.size(); Index++) {
    const std::string Name = "t" + std::to_string(Index) + ".aml";
    Volume.AddFile("\\EFI\\Tolvar\\" + Name, Tables[Index]);
    Config += "\"" + Name + "\", ";
  }
  Config += "\"missing.aml\"]\n";

  const UINTN PoolBefore = Firmware.Pool().LivePoolCount();
  BootConfig Model;
  memset(&Model, 0, sizeof(Model));
  Model.ConfigVolume = Volume.Handle();
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  Check(TomlParse(Config.data(), Config.size(), &Root, Error) == EFI_SUCCESS);
  ConfigLoad(&Model, Root);
  TomlFree(Root);
  Check(Model.AcpiTableCount == Tables.size() + 1);
  const size_t LinesBefore = LogLines(Firmware.SerialText()).size();

  InstallConfiguredAcpiTables(&Model);

  std::vector<std::string> Expected;
  std::vector<std::vector<UINT8>> Installed;
  for (size_t Index = 0; Index < Tables.size(); Index++) {
    const std::vector<UINT8> &Table = Tables[Index];
    EFI_STATUS Status = EFI_VOLUME_CORRUPTED;
    if (Table.size() >= ACPI_TABLE_HEADER_SIZE && HeaderLength(Table) == Table.size()) {
      Status = Refusing ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
      if (!Refusing) {
        Installed.push_back(Table);
      }
    }
    Expected.push_back("acpi \\EFI\\Tolvar\\t" + std::to_string(Index) + ".aml (config): " + StatusText(Status));
  }
  Expected.push_back("acpi \\EFI\\Tolvar\\missing.aml (config): Not Found");
  std::vector<std::string> Lines = LogLines(Firmware.SerialText());
  Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(LinesBefore));
  if (getenv("TOLVAR_FUZZ_LOG") != nullptr) {
    fputs(Firmware.SerialText().c_str(), stderr);
  }
  Check(Lines == Expected);
  Check(Acpi.Installed() == Installed);
  Check(Volume.OpenHandleCount() == 0);

  ConfigFree(&Model);
  LogSerialPort = nullptr;
  if (Firmware.Pool().LivePoolCount() != PoolBefore) {
    fprintf(stderr, "the ACPI table step leaked:\n%s\n", Firmware.Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
