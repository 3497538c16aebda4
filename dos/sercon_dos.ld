/* The DOS program as one MZ image: a 64-byte header, then code, constant
   data and data at offsets from 0 in the one segment that CS, DS and SS
   all name; static data and the stack fill the rest of the 64 KB.  The
   header is laid down here, since its sizes are known only after the
   layout.  It has no relocations, and its relocation table offset (0x40)
   marks the file as one that may carry a newer executable behind it. */

ENTRY(dos_start)

MZ_HEADER_SIZE = 0x40;
SEGMENT_SIZE = 0x10000;

SECTIONS
{
  .mz_header 0x100000 : AT(0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(dos_file_size % 512)                      /* bytes in the last page */
    SHORT((dos_file_size + 511) / 512)              /* pages */
    SHORT(0)                                        /* relocations */
    SHORT(MZ_HEADER_SIZE / 16)                      /* header paragraphs */
    SHORT(dos_extra_paragraphs)                     /* minimum allocation */
    SHORT(dos_extra_paragraphs)                     /* maximum allocation */
    SHORT(0)                                        /* SS, from the image */
    SHORT(0xFFFE)                                   /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(dos_start)                                /* IP */
    SHORT(0)                                        /* CS, from the image */
    SHORT(MZ_HEADER_SIZE)                           /* relocation table */
    SHORT(0)                                        /* overlay */
    LONG(0) LONG(0) LONG(0) LONG(0)                 /* reserved, up to 0x3C */
    LONG(0) LONG(0) LONG(0) LONG(0)
    LONG(0)                                         /* new header, set by the binder */
  }

  .text 0 : AT(MZ_HEADER_SIZE)
  {
    KEEP(*(.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Nothing runs static constructors: there must be none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  dos_image_end = .;
  .bss (NOLOAD) : {
    dos_bss_start = .;
    *(.bss .bss.* COMMON)
    dos_bss_end = .;
  }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

dos_file_size = MZ_HEADER_SIZE + dos_image_end;
dos_extra_paragraphs = (SEGMENT_SIZE - dos_image_end + 15) / 16;

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run")
ASSERT(dos_bss_end + 0x2000 <= SEGMENT_SIZE, "static data leaves less than 8 KB of stack")
