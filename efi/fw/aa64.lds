/*
 * Layout of the firmware image as a static position-independent ELF, before
 * tools/elf2efi.py turns it into a PE32+ image. Addresses here are the RVAs
 * of the PE image: linked at 0, with the first page left for the PE headers.
 *
 * The converter expects code first, then one page-aligned block of
 * read-only data, data and bss, and reads the relocations from .rela.dyn.
 * The dynamic-linking tables after that block are not part of the image.
 *
 * __ImageBase is the image's address 0 and __ImageEnd the page after its
 * bss: code finds where it runs from them, and the converter may put a
 * section of its own at __ImageEnd (tools/elf2efi.py --unpacker).
 */
ENTRY(_ModuleEntryPoint)

SECTIONS
{
  . = 0x1000;
  .text : {
    __ImageBase = . - 0x1000;
    *(.text .text.*)
  }

  /* Data on pages of its own, so code pages can stay read-only. */
  . = ALIGN(0x1000);
  .data : {
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.plt)
    *(.data .data.*)
    /* Nothing runs constructors here: any entry is a build error below. */
    __InitArrayStart = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
    __InitArrayEnd = .;
  }
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
  }

  . = ALIGN(0x1000);
  __ImageEnd = .;

  /* For the converter only. */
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
