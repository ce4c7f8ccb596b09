/*
 * Layout of the firmware image as a static position-independent ELF, before
 * tools/elf2efi.py turns it into a PE32+ image. Addresses here are the RVAs
 * of the PE image: linked at 0, with the first page left for the PE headers.
 *
 * The converter expects code first, then one page-aligned block of
 * read-only data, data and bss, and reads the relocations from .rela.dyn.
 * The dynamic-linking tables after that block are not part of the image.
 */
ENTRY(_ModuleEntryPoint)

SECTIONS
{
  . = 0x1000;
  .text : {
    *(.text .text.*)
  }

  /* Data on pages of its own, so code pages can stay read-only. */
  . = ALIGN(0x1000);
  /*
   * The converter carries the data from __PackedStart to __PackedEnd
   * deflated, and the entry point unpacks it (efi/fw/PackedData.cpp). What
   * runs before that reads only what is here: the inflater's tables and
   * pointers, the stack protector's guard (libdeflate checks it) and the
   * entry's own words. Tools read the version tag from the file, so it is
   * here too (efi/Unpacked.h).
   */
  .data.early : {
    *libdeflate.a:*(.rodata .rodata.* .data .data.*)
    *(.data.early .data.early.* .rodata.early .rodata.early.*)
  }
  .data : {
    __PackedStart = .;
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.plt)
    *(.data .data.*)
    /* Nothing runs constructors here: any entry is a build error below. */
    __InitArrayStart = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
    __InitArrayEnd = .;
    __PackedEnd = .;
  }
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
  }

  /* For the converter only. */
  . = ALIGN(0x1000);
  .rela.dyn : { *(.rela.dyn .rela.*) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }

  /DISCARD/ : {
    *(.comment)
    *(.note .note.*)
    *(.eh_frame .eh_frame_hdr)
    *(.interp)
    *(.gnu.version .gnu.version_d .gnu.version_r)
    *(.ARM.exidx* .ARM.extab*)
  }
}

ASSERT(__InitArrayEnd == __InitArrayStart,
       "global constructors or destructors are not supported in the firmware build")
