/* The curl tool, libcurl and mbedTLS as one relocatable image whose every
 * writable static variable lies in the section zel_curl_state: the layer
 * copies it away before the first run and back before each run. Constant
 * data that only needs relocating (.data.rel.ro) stays where it is. */
SECTIONS {
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
  zel_curl_state : { *(.data .data.* .bss .bss.* COMMON) }
}
