// Instructions the logo costs: rasterizing it at 96, 384 and 600 pixels,
// and the first full display of a 1080x2400 portrait menu with the logo
// (layout, logo, rows and footer, through the simulated screen). Counted
// by callgrind: scripts/bench.sh runs this under valgrind and prints each
// part's count. Without valgrind it only runs; it measures and asserts
// nothing itself.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmware.h"
#include "ui/Display.h"
#include "ui/Logo.h"
#include "ui/MenuModel.h"
#include "ui/MenuScreen.h"

namespace {

void RasterizeAt(UINT64 Size) {
  std::vector<UINT32> Pixels(Size * Size);
  char Name[64];
  std::snprintf(Name, sizeof(Name), "rasterize-logo-%llu", static_cast<unsigned long long>(Size));
  CALLGRIND_ZERO_STATS;
  RasterizeLogo(Pixels.data(), Size);
  CALLGRIND_DUMP_STATS_AT(Name);
}

void FirstDisplay(SimFirmware &Sim) {
  Sim.AddGop(1080, 2400);
  BootConfig Config = {};
  Config.ShowLogo = TRUE;
  Config.PortraitBelow = 800;
  Config.Title = const_cast<CHAR16 *>(u"Tolvar");
  Config.ConfigSource = const_cast<CHAR16 *>(u"config: \\EFI\\Tolvar\\tolvar.toml");
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiContext Ui = {};
  UiSetup(&Config, &Platform, &Ui);

  const MenuItem Items[] = {{"linux", u"Debian GNU/Linux", ENTRY_LINUX}, {"recovery", u"Recovery", ENTRY_EFI}, {"off", u"Power off", ENTRY_ACTION}};
  MenuModel Model = {};
  Model.Items = Items;
  Model.ItemCount = 3;
  Model.Timeout = 5;
  Model.Title = Config.Title;
  Model.ConfigSource = Config.ConfigSource;
  Model.ConfigError = "";
  Model.ConfigNotice = "";
  Model.ShowLogo = TRUE;
  CALLGRIND_ZERO_STATS;
  DrawMenuScreen(&Ui, &Model, TRUE);
  CALLGRIND_DUMP_STATS_AT("first-display-1080x2400");
}

}  // namespace

int main() {
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  SimFirmware Sim(Options);
  for (UINT64 Size : {96, 384, 600}) {
    RasterizeAt(Size);
  }
  FirstDisplay(Sim);
  return 0;
}
