# Writes the help2man include file of the qmfv man page: a COMMANDS section
# with the --help text of every subcommand. Run with -DQMFV=<program>
# -DOUT=<file>.
set(_text "[COMMANDS]\n")
foreach(_cmd detect extract enrol verify identify users delete export import eval bench synth)
  execute_process(COMMAND ${QMFV} ${_cmd} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "qmfv ${_cmd} --help failed")
  endif()
  # Lines starting with a dot or a quote would be read as roff requests.
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" _help "${_help}")
  string(APPEND _text ".SS \"qmfv ${_cmd}\"\n.nf\n${_help}.fi\n")
endforeach()
file(WRITE ${OUT} "${_text}")
