# The minisign signature and key parsers; the seeds are hand-written signature files, and the
# shared corpus's signatures are replayed too.
velnor_fuzz(update_signature
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_signature.cpp
  LIBS velnor_shell_update
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/update_signature "${VELNOR_CORPUS_DIR}/minisign")
