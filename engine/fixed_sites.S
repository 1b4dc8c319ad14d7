/* Two fixed places of KIV.dll that the localization module relies on.
   The generated linker script puts .kivfix$a at RVA 0x15B00 and .kivfix$b
   at RVA 0xEC490 (both 16-byte aligned, as the assembler aligns these
   sections); the padding below puts the function at RVA 0x15B0F, its
   mov dx immediate at RVA 0x15B11..0x15B14, and the prompt at RVA 0xEC49C.
   Bytes are written out so that their encoding is exact; nothing here
   carries a relocation. */

        .section .kivfix$a, "x"
        .fill   15, 1, 0xCC                 /* int3 up to RVA 0x15B0F */
        .globl  _kiv_font_charset
/* unsigned kiv_font_charset(void): the character set of the engine's fonts.
   0x80 (Shift-JIS) as built; the module patches the immediate to 1. */
_kiv_font_charset:
        .byte   0x31, 0xC0              /* xor   eax, eax        */
        .byte   0x66, 0xBA, 0x80, 0x00  /* mov   dx, 0x0080      */
        .byte   0x0F, 0xB7, 0xC2        /* movzx eax, dx         */
        .byte   0xC3                    /* ret                   */

        .section .kivfix$b, "dr"
        .fill   12, 1, 0                    /* up to RVA 0xEC49C */
        .globl  _kiv_quit_prompt
/* "ゲームを終了しますか？" in Shift-JIS, NUL-terminated. */
_kiv_quit_prompt:
        .byte   0x83, 0x51, 0x81, 0x5B, 0x83, 0x80, 0x82, 0xF0, 0x8F, 0x49
        .byte   0x97, 0xB9, 0x82, 0xB5, 0x82, 0xDC, 0x82, 0xB7, 0x82, 0xA9
        .byte   0x81, 0x48, 0x00
