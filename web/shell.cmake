# cmake -DSOURCE=DIR -DSCRIPTS=A,B -DTRACE=FILE -DOUTPUT=FILE -DSCRIPT=FILE -P shell.cmake: the
# page's shell, index.html from DIR with its style, the SCRIPTS in their order as one module, and
# the trace put into it, for emscripten to add the program to; and that module alone in SCRIPT,
# which the mutants' runs find in the built page and replace.
file(READ ${SOURCE}/page.css PAGE_CSS)
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
set(PAGE_JS "")
foreach(script ${SCRIPTS})
  file(READ ${SOURCE}/${script} text)
  string(APPEND PAGE_JS "${text}")
endforeach()
file(READ ${TRACE} PAGE_TRACE)
configure_file(${SOURCE}/index.html ${OUTPUT} @ONLY)
file(WRITE ${SCRIPT} "${PAGE_JS}")
