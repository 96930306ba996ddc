# cmake -DINPUT=file -DOUTPUT=file.cpp -DFUNCTION=name -P embed_text.cmake
# Writes a C++ source defining `const char* quil::FUNCTION()` that returns the
# text of INPUT, so that text files (kernel sources) travel inside the binary.
file(READ "${INPUT}" text)
set(delimiter "quiltext")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${name} at build time; do not edit.\n"
  "namespace quil {\n"
  "const char* ${FUNCTION}() {\n"
  "    return R\"${delimiter}(${text})${delimiter}\";\n"
  "}\n"
  "}  // namespace quil\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
