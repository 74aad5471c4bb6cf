# pyxite_link_static_pie(TARGET): links TARGET as a static position-independent executable,
# which has no program interpreter (the dynamic loader) and keeps address-space randomisation.
# The C and C++ runtimes are linked in as a whole; the objects must be position-independent.
# With the tests, one of them checks the result: a PIE (type DYN) without an INTERP header.
include(CheckCXXSourceRuns)
# The executable relocates itself at every start: packed relative relocations (DT_RELR) make
# that a fraction of the work, where the linker and the C library know them (a program with
# a table of addresses, linked so, must run).
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
check_cxx_source_runs("
  static const char* const names[] = {\"a\", \"b\"};
  int main() { return names[1][0] == 'b' ? 0 : 1; }" PYXITE_LINKER_PACKS_RELOCS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(pyxite_link_static_pie target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(${target} PRIVATE -static-pie)
  if(PYXITE_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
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
