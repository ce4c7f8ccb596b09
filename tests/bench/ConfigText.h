// The generated configurations the benchmarks read; 1,600 entries make
// about 264 KB.
#pragma once

#include <cstdio>
#include <string>

// One configuration with Entries entries of the kinds a real device has:
// kernels with initrds and command lines, confirmation choices, chooser
// entries, actions.
inline std::string GenerateConfig(int Entries) {
  // The default and the fallback name entries 0 and 1, which the loop below writes only when
  // Entries is at least 2. Each id is made from Index, so none repeats.
  std::string Text =
      "version = 1\n\n[boot]\ntimeout = 10\ndefault = \"entry-0\"\nfallback = \"entry-1\"\n\n"
      "[ui]\ntitle = \"Benchmark\"\nscale = 2\nlogo = true\n\n";
  char Line[512];
  // The kinds take turns, so 25 entries give seven kernels and six of each other kind. Nothing is
  // random: the same count yields the same text, which keeps runs comparable.
  for (int Index = 0; Index < Entries; Index++) {
    switch (Index % 4) {
      case 0:
        // snprintf cuts off what does not fit in Line, which would break the TOML. This longest
        // block has a little over 200 fixed characters plus five numbers, well within 512.
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Linux %d\"  # a kernel\ntype = \"linux\"\n"
                      "path = \"linux/Image-%d\"\ninitrd = \"linux/initrd-%d.img\"\n"
                      "args = \"console=ttyMSM0,115200 root=PARTLABEL=userdata rw loglevel=7 entry=%d\"\n"
                      "dtb = \"firmware\"\n\n",
                      Index, Index, Index, Index, Index);
        break;
      case 1:
        // The path stands in single quotes, a TOML literal string, so its backslashes are not read
        // as escapes.
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Choose %d\"\npath = '\\EFI\\Other\\loader-%d.efi'\n"
                      "confirm = \"Boot with which options?\"\n"
                      "confirm_titles = [\"Normal\", \"Safe mode\", \"Verbose\"]\n"
                      "confirm_args = [\"\", \"safe=1\", \"verbose=1 debug=1\"]\n\n",
                      Index, Index, Index);
        break;
      case 2:
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Firmware app %d\"\n"
                      "path = \"fv:462CAA21-7614-4503-836E-8AB6F4662331\"\nenabled = true\n\n",
                      Index, Index);
        break;
      default:
        std::snprintf(Line, sizeof(Line), "[[entry]]\nid = \"entry-%d\"\ntitle = \"Restart %d\"\ntype = \"action\"\n"
                                          "action = \"reset\"\n\n",
                      Index, Index);
        break;
    }
    Text += Line;
  }
  return Text;
}
