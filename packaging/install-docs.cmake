# Runs at install time (`cmake --install`, CPack): the installed copies of the documents that
# name places of the install tree. The man pages' FILES name the documentation directory of
# this install prefix; the README's links lead to what lies beside it in share/doc/pyxite.
# Set before it runs: PYXITE_DOCS_SOURCE (the source tree), PYXITE_DOCS_WORK (a build
# directory), PYXITE_GZIP.

set(doc_dir "${CMAKE_INSTALL_PREFIX}/share/doc/pyxite")
set(staged "${PYXITE_DOCS_WORK}/installed")
file(MAKE_DIRECTORY "${staged}")

foreach(page pyxite.1 pyxite-replay.1)
  file(READ "${PYXITE_DOCS_SOURCE}/docs/${page}" text)
  string(REPLACE "/usr/share/doc/pyxite" "${doc_dir}" text "${text}")
  file(WRITE "${staged}/${page}" "${text}")
  # Compressed as Debian wants them: gzip -9 without a name or time stamp.
  execute_process(COMMAND "${PYXITE_GZIP}" -9nf "${staged}/${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${status}")
  endif()
  file(INSTALL "${staged}/${page}.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man1")
endforeach()

# The README links the source tree's paths; beside it lie machine-format.md, json.md,
# pyxite.schema.json and copyright.
file(READ "${PYXITE_DOCS_SOURCE}/README.md" text)
string(REPLACE "[docs/machine-format.md](docs/machine-format.md)"
       "[machine-format.md](machine-format.md)" text "${text}")
string(REPLACE "[docs/json.md](docs/json.md)" "[json.md](json.md)" text "${text}")
string(REPLACE "[docs/pyxite.schema.json](docs/pyxite.schema.json)"
       "[pyxite.schema.json](pyxite.schema.json)" text "${text}")
string(REPLACE "([fuzz/README.md](fuzz/README.md))" "(`fuzz/README.md` in the source tree)"
       text "${text}")
string(REPLACE "[LICENSE](LICENSE)" "[copyright](copyright)" text "${text}")
file(WRITE "${staged}/README.md" "${text}")
file(INSTALL "${staged}/README.md" DESTINATION "${doc_dir}")
