# pyxite_link_static_pie(TARGET): links TARGET as a static position-independent executable,
# which has no program interpreter (the dynamic loader) and keeps address-space randomisation.
# The C and C++ runtimes are linked in as a whole; the objects must be position-independent.
# With the tests, one of them checks the result: a PIE (type DYN) without an INTERP header.
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
# A report runs about a fifth of the program's code and reads a fraction of its tables. The
# kernel maps a program's pages in blocks of 64 kB around each page it faults in, so what a
# run uses, spread over the whole program, makes nearly all of it resident. lld places the
# functions and read-only objects the report's runs use (cmake/replay-hot-symbols.txt,
# written by tools/hot-symbols) side by side, in the list's order, and the rest after them;
# without lld the program is linked as it comes.
set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
check_cxx_source_compiles("int main() { return 0; }" PYXITE_LINKER_LLD)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(PYXITE_LINKER_LLD)
  set(PYXITE_STATIC_PIE_LINKER -fuse-ld=lld)
  # lld before version 15 knows the packing only by this name.
  set(PYXITE_PACK_RELOCS -Wl,--pack-dyn-relocs=relr)
else()
  set(PYXITE_STATIC_PIE_LINKER)
  set(PYXITE_PACK_RELOCS -Wl,-z,pack-relative-relocs)
endif()
# The executable relocates itself at every start: packed relative relocations (DT_RELR) make
# that a fraction of the work, where the linker and the C library know them (a program with
# a table of addresses, linked so, must run).
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie ${PYXITE_STATIC_PIE_LINKER} ${PYXITE_PACK_RELOCS})
check_cxx_source_runs("
  static const char* const names[] = {\"a\", \"b\"};
  int main() { return names[1][0] == 'b' ? 0 : 1; }" PYXITE_LINKER_PACKS_RELOCS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(pyxite_link_static_pie target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(${target} PRIVATE -static-pie ${PYXITE_STATIC_PIE_LINKER})
  if(PYXITE_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE ${PYXITE_PACK_RELOCS})
  endif()
  if(PYXITE_LINKER_LLD)
    # A name the program no longer has is passed over in silence: the list is a layout, and
    # a stale entry costs only memory (bench/reader-cost shows it).
    set(order ${PROJECT_SOURCE_DIR}/cmake/replay-hot-symbols.txt)
    target_link_options(${target} PRIVATE -Wl,--symbol-ordering-file=${order}
                        -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
  # Only what the program uses: each function and datum in a section of its own, those no
  # code reaches dropped at the link. The C++ runtime's are too; the smaller program has
  # fewer addresses to relocate and fewer pages to map at start.
  foreach(layer ${PYXITE_LAYERS})
    target_compile_options(pyxite_${layer} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(PYXITE_TESTS)
    find_program(PYXITE_READELF NAMES readelf REQUIRED)
    add_test(NAME ${target}_static_pie
             COMMAND sh -c "'${PYXITE_READELF}' -lhW \"$1\" | grep -E 'Type:|INTERP|DYNAMIC'"
                     sh $<TARGET_FILE:${target}>)
    # DYN and a DYNAMIC segment (the self-relocation a static PIE does), no interpreter.
    set_tests_properties(${target}_static_pie PROPERTIES
      PASS_REGULAR_EXPRESSION "Type: +DYN"
      FAIL_REGULAR_EXPRESSION "INTERP")
  endif()
endfunction()
