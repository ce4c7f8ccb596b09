# Firmware build: the C++ sources to build/aa64/tolvar.efi, a PE32+ AArch64
# EFI application, plus the EFI test images of tests/e2e/fixtures/ under
# build/aa64/fixtures/.
#
#   bash scripts/setup.sh          # once: toolchain and the arm64 libfdt
#   make -f firmware.mk -j         # V=1 shows the full commands
#   make -f firmware.mk -j DEBUG=1 # the debugging build, in build/aa64-debug
#
# Sources are picked up by directory, so new files need no change here.
# Code is freestanding C++ built by clang for aarch64, linked by ld.lld into
# a static position-independent ELF at address 0 (efi/fw/aa64.lds) together
# with Debian's arm64 libfdt.a and libdeflate.a (of which only the
# decompressor is linked), and converted by tools/elf2efi.py. The
# objects are LLVM bitcode (-flto), compiled for size (-Oz) as one program at
# link time: the image is about a tenth smaller than with -Os per file.
# Nothing walks frame records and no code uses floating point, so the release
# build keeps neither frame pointers nor SIMD registers (-mgeneral-regs-only
# also keeps the compiler from using them for copies): 1.5 KB less. The tiny
# code model reaches every address with one PC-relative instruction instead
# of two (3.5 KB less); it needs code, data and bss within 1 MiB, and the link
# fails with an out-of-range relocation should they outgrow it.
#
# tolvar.efi itself is a small unpacker (efi/fw/Unpacker.cpp, linked with the
# runtime and libdeflate's decompressor into unpacker.elf) that carries the
# whole application deflated by zopfli (tools/elf2efi.py --unpacker) and
# unpacks, relocates and starts it at its entry: about a third smaller. The
# application as a plain image of its own is tolvar-unpacked.efi (for the
# tests and scripts/size-report.sh); its code runs where the unpacker put it,
# which the debug line "tolvar: loaded at 0x..." names.
#
# The ELF (build/aa64/tolvar.elf) keeps its symbols: an address in the loaded
# image minus the image base is an address in that file. The link map
# (build/aa64/tolvar.map) tells scripts/size-report.sh where the bytes come
# from.
#
# DEBUG=1 builds the same code into build/aa64-debug, with DWARF debug
# information in tolvar.elf (the symbol file for gdb; tolvar.efi gets none of
# it) and the debug-level log line "tolvar: loaded at 0x..." that gives the
# base of the application where the unpacker put it. Its own folder keeps
# its objects apart from the release ones.

CLANG ?= clang
LLD ?= ld.lld
PYTHON ?= python3
EXTRA_CXXFLAGS ?=

DEBUG ?=
ifeq ($(DEBUG),1)
  OUT := build/aa64-debug
  # Frame records keep gdb's backtraces whole in the debugging build.
  EXTRA_CXXFLAGS += -g -DTOLVAR_DEBUG_LINES=1 -fno-omit-frame-pointer
else
  OUT := build/aa64
endif
OBJ := $(OUT)/obj
ARM64_ROOT := build/cache/arm64/root
LIBFDT := $(ARM64_ROOT)/usr/lib/aarch64-linux-gnu/libfdt.a
LIBFDT_HEADER := $(ARM64_ROOT)/usr/include/libfdt.h
LIBDEFLATE := $(ARM64_ROOT)/usr/lib/aarch64-linux-gnu/libdeflate.a
LIBDEFLATE_HEADER := $(ARM64_ROOT)/usr/include/libdeflate.h
LINKER_SCRIPT := efi/fw/aa64.lds

# The UEFI layer and the firmware runtime, shared by the application and the
# test images; the application's subsystems on top. The unpacker is a
# program of its own.
UNPACKER_SOURCE := efi/fw/Unpacker.cpp
LIB_SOURCES := $(filter-out $(UNPACKER_SOURCE),$(wildcard efi/*.cpp efi/fw/*.cpp))
# source-folders.txt lists the application's folders for both builds, each
# line "folder: the folders it uses", here read as words "folder:used,used".
LAYER_LINES := $(shell sed -n 's/^\([a-z]*\):[[:space:]]*/\1:/p' source-folders.txt | sed 's/[[:space:]]\{1,\}/,/g')
APP_DIRS := $(foreach line,$(LAYER_LINES),$(firstword $(subst :, ,$(line))))
comma := ,
$(foreach line,$(LAYER_LINES),$(eval USES_$(firstword $(subst :, ,$(line))) := $(subst $(comma), ,$(word 2,$(subst :, ,$(line))))))
APP_SOURCES := $(wildcard $(addsuffix /*.cpp,$(APP_DIRS)))
FIXTURE_SOURCES := $(wildcard tests/e2e/fixtures/*.cpp)

object = $(OBJ)/$(patsubst %.cpp,%.o,$(1))
fixture_name = $(basename $(notdir $(1)))
LIB_OBJECTS := $(foreach source,$(LIB_SOURCES),$(call object,$(source)))
APP_OBJECTS := $(foreach source,$(APP_SOURCES),$(call object,$(source)))
FIXTURE_OBJECTS := $(foreach source,$(FIXTURE_SOURCES),$(call object,$(source)))
FIXTURE_IMAGES := $(foreach source,$(FIXTURE_SOURCES),$(OUT)/fixtures/$(call fixture_name,$(source)).efi)
# The menu's bitmap fonts are kept as text; their tables are generated.
FONT_SOURCES := $(wildcard ui/fonts/*.txt)
FONT_TABLES := $(OUT)/generated/ui/FontTables.cpp
FONT_OBJECT := $(OBJ)/generated/ui/FontTables.o
APP_OBJECTS += $(FONT_OBJECT)
# So are the logo and the oc-like wordmark.
ART_SOURCES := ui/art/Logo.txt ui/art/Wordmark.txt
ART_TABLES := $(OUT)/generated/ui/LogoTables.cpp
ART_OBJECT := $(OBJ)/generated/ui/LogoTables.o
APP_OBJECTS += $(ART_OBJECT)
# The entry point calls ApplicationEntry, which only an application defines.
RUNTIME_OBJECTS := $(filter-out $(call object,efi/fw/Entry.cpp),$(LIB_OBJECTS))
UNPACKER_OBJECT := $(call object,$(UNPACKER_SOURCE))

CXXFLAGS := --target=aarch64-linux-gnu -std=c++17 \
  -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-use-cxa-atexit \
  -fpie -fvisibility=hidden -Oz -flto -ffunction-sections -fdata-sections \
  -mstrict-align -mno-outline-atomics -fno-stack-protector \
  -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -fomit-frame-pointer -mgeneral-regs-only -mcmodel=tiny \
  -Wall -Wextra -Werror $(EXTRA_CXXFLAGS)
# Each folder's code sees only the headers of the folders it uses (and of
# efi/ and itself): $(OUT)/layers/DIR holds one link, DIR, to the folder, and
# an object's include path names the layers of its folder, so an include
# against the order of source-folders.txt fails to compile. The test images
# see the whole repository.
LAYERS := $(OUT)/layers
LAYER_LINKS := $(foreach dir,efi $(APP_DIRS),$(LAYERS)/$(dir)/$(dir))
layer_includes = $(foreach dir,efi $(USES_$(1)) $(1),-I$(LAYERS)/$(dir))
LAYER_INCLUDES := -I.
$(OBJ)/efi/%.o: LAYER_INCLUDES := $(call layer_includes,efi)
$(foreach dir,$(APP_DIRS),$(eval $(OBJ)/$(dir)/%.o: LAYER_INCLUDES := $(call layer_includes,$(dir))))
$(OBJ)/generated/ui/%.o: LAYER_INCLUDES := $(call layer_includes,ui)
$(UNPACKER_OBJECT): LAYER_INCLUDES := $(call layer_includes,efi)
# The layers, then the freestanding shims for <string.h>, <stdlib.h> and
# <limits.h> that libfdt's headers include, then libfdt's headers from the
# arm64 package. Plain -I rather than -isystem, so that the dependency files
# also list the shims reached through libfdt_env.h.
CPPFLAGS = $(LAYER_INCLUDES) -Iefi/fw/include -I$(ARM64_ROOT)/usr/include
# No RELRO: nothing write-protects data after relocation under UEFI, and the
# linker script keeps read-only data and data in one block. -O2 lets the
# linker store a string that ends another string as that string's tail.
LDFLAGS := -O2 -pie -static --no-dynamic-linker -nostdlib --gc-sections -z norelro \
  --build-id=none -T $(LINKER_SCRIPT) -e _ModuleEntryPoint

ifeq ($(V),1)
  Q :=
  say = @true
else
  Q := @
  say = @echo "  $(1)	$(2)"
endif

.PHONY: all fixtures clean
.DELETE_ON_ERROR:

all: $(OUT)/tolvar.efi fixtures

fixtures: $(FIXTURE_IMAGES)

# The arm64 libfdt and libdeflate come from scripts/setup.sh; say so instead
# of failing on a missing file. (Only for files that really are missing, so
# -B still works.)
ARM64_FILES := $(LIBFDT) $(LIBFDT_HEADER) $(LIBDEFLATE) $(LIBDEFLATE_HEADER)
ARM64_MISSING := $(filter-out $(wildcard $(ARM64_FILES)),$(ARM64_FILES))
ifneq ($(ARM64_MISSING),)
$(ARM64_MISSING):
	@echo "firmware.mk: $@ is missing: run scripts/setup.sh first" >&2
	@exit 1
endif

# The runtime must give libfdt.a everything it calls, for every member of the
# archive and not only those the application happens to pull in today. This
# throwaway link takes the whole archive and fails on any undefined symbol;
# converting it (libfdt-check.efi) shows that all of libfdt's relocations
# can become PE base relocations. Neither goes into tolvar.efi.
$(OUT)/libfdt-check.elf: $(RUNTIME_OBJECTS) $(LIBFDT) $(LINKER_SCRIPT)
	$(call say,CHECK,libfdt.a against the runtime)
	$(Q)$(LLD) -pie -static --no-dynamic-linker -nostdlib -z norelro -T $(LINKER_SCRIPT) -e fdt_check_header \
	  -o $@ $(RUNTIME_OBJECTS) --whole-archive $(LIBFDT) --no-whole-archive

$(LAYER_LINKS):
	@mkdir -p $(dir $@)
	$(Q)ln -sfn $(CURDIR)/$(notdir $@) $@

$(OBJ)/%.o: %.cpp firmware.mk | $(LIBFDT_HEADER) $(LIBDEFLATE_HEADER) $(LAYER_LINKS)
	$(call say,CXX,$<)
	@mkdir -p $(dir $@)
	$(Q)$(CLANG) $(CXXFLAGS) $(CPPFLAGS) -MMD -MP -c $< -o $@

$(FONT_TABLES): $(FONT_SOURCES) tools/fontgen.py tools/deflated.py
	$(call say,GEN,$@)
	@mkdir -p $(dir $@)
	$(Q)$(PYTHON) tools/fontgen.py -o $@ $(FONT_SOURCES)

$(FONT_OBJECT): $(FONT_TABLES) firmware.mk | $(LIBFDT_HEADER) $(LAYER_LINKS)
	$(call say,CXX,$<)
	@mkdir -p $(dir $@)
	$(Q)$(CLANG) $(CXXFLAGS) $(CPPFLAGS) -MMD -MP -c $< -o $@

$(ART_TABLES): $(ART_SOURCES) tools/logogen.py tools/deflated.py
	$(call say,GEN,$@)
	@mkdir -p $(dir $@)
	$(Q)$(PYTHON) tools/logogen.py -o $@ $(ART_SOURCES)

$(ART_OBJECT): $(ART_TABLES) firmware.mk | $(LIBFDT_HEADER) $(LAYER_LINKS)
	$(call say,CXX,$<)
	@mkdir -p $(dir $@)
	$(Q)$(CLANG) $(CXXFLAGS) $(CPPFLAGS) -MMD -MP -c $< -o $@

# The runtime implements memcpy and friends with plain loops; without
# builtins the compiler cannot turn those loops back into calls to themselves.
$(call object,efi/fw/Runtime.cpp): CXXFLAGS += -fno-builtin

# libdeflate.a is not checked whole like libfdt.a: its compressor and its
# CPU-feature probe (which reads /proc) are never linked, and the link
# itself fails on anything the members it takes call that the runtime
# lacks.
$(OUT)/tolvar.elf: $(LIB_OBJECTS) $(APP_OBJECTS) $(LIBFDT) $(LIBDEFLATE) $(LINKER_SCRIPT) $(OUT)/libfdt-check.efi
	$(call say,LD,$@)
	$(Q)$(LLD) $(LDFLAGS) -Map $(OUT)/tolvar.map -o $@ $(LIB_OBJECTS) $(APP_OBJECTS) $(LIBFDT) $(LIBDEFLATE)

$(OUT)/unpacker.elf: $(UNPACKER_OBJECT) $(RUNTIME_OBJECTS) $(LIBDEFLATE) $(LINKER_SCRIPT)
	$(call say,LD,$@)
	$(Q)$(LLD) $(LDFLAGS) -Map $(OUT)/unpacker.map -o $@ $(UNPACKER_OBJECT) $(RUNTIME_OBJECTS) $(LIBDEFLATE)

# The application as a plain image, and packed into the unpacker.
$(OUT)/tolvar-unpacked.efi: $(OUT)/tolvar.elf tools/elf2efi.py tools/pecheck.py
	$(call say,EFI,$@)
	$(Q)$(PYTHON) tools/elf2efi.py --subsystem 10 $< $@
	$(Q)$(PYTHON) tools/pecheck.py --subsystem 10 --require-relocations $@

$(OUT)/tolvar.efi: $(OUT)/tolvar.elf $(OUT)/unpacker.elf $(OUT)/tolvar-unpacked.efi tools/elf2efi.py tools/pecheck.py
	$(call say,PACK,$@)
	$(Q)$(PYTHON) tools/elf2efi.py --subsystem 10 --unpacker $(OUT)/unpacker.elf $< $@
	$(Q)$(PYTHON) tools/pecheck.py --subsystem 10 $@

define FIXTURE_LINK
$(OUT)/fixtures/$(call fixture_name,$(1)).elf: $(call object,$(1)) $(LIB_OBJECTS) $(LIBFDT) $(LINKER_SCRIPT) $(OUT)/libfdt-check.efi
	$$(call say,LD,$$@)
	@mkdir -p $$(dir $$@)
	$$(Q)$$(LLD) $$(LDFLAGS) -o $$@ $(call object,$(1)) $$(LIB_OBJECTS) $$(LIBFDT)
endef
$(foreach source,$(FIXTURE_SOURCES),$(eval $(call FIXTURE_LINK,$(source))))

# Subsystem 10 is an EFI application, 11 a boot-service driver: test images
# whose name ends in "Driver" are drivers.
subsystem = $(if $(filter %Driver,$(basename $(notdir $(1)))),11,10)

%.efi: %.elf tools/elf2efi.py tools/pecheck.py
	$(call say,EFI,$@)
	$(Q)$(PYTHON) tools/elf2efi.py --subsystem $(call subsystem,$@) $< $@
	$(Q)$(PYTHON) tools/pecheck.py --subsystem $(call subsystem,$@) $@

clean:
	rm -rf $(OUT)

-include $(LIB_OBJECTS:.o=.d) $(APP_OBJECTS:.o=.d) $(FIXTURE_OBJECTS:.o=.d) $(UNPACKER_OBJECT:.o=.d)
