# Builds the voice-activity weights into zelmapp_core: the file's bytes become
# an array in a generated source that src/audio/vad_weights.cpp hands out.
# Include this after zelmapp_core is defined. scripts/bootstrap puts the file
# in place.
set(ZELMAPP_VAD_WEIGHTS "${CMAKE_SOURCE_DIR}/third_party/npm/silero-vad/silero_vad_16k_op15.onnx"
  CACHE FILEPATH "The voice-activity model (Silero VAD v5, 16 kHz) to build in")
if(NOT EXISTS "${ZELMAPP_VAD_WEIGHTS}")
  message(FATAL_ERROR "The voice-activity weights ${ZELMAPP_VAD_WEIGHTS} are missing: run scripts/bootstrap")
endif()
set(ZELMAPP_VAD_WEIGHTS_SOURCE "${CMAKE_BINARY_DIR}/generated/vad_weights_data.cpp")
add_custom_command(OUTPUT "${ZELMAPP_VAD_WEIGHTS_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" "-DIN=${ZELMAPP_VAD_WEIGHTS}" "-DOUT=${ZELMAPP_VAD_WEIGHTS_SOURCE}"
    -DNAME=zelmapp_vad_weights -P "${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake"
  DEPENDS "${ZELMAPP_VAD_WEIGHTS}" "${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake"
  COMMENT "Embedding the voice-activity weights" VERBATIM)
target_sources(zelmapp_core PRIVATE "${ZELMAPP_VAD_WEIGHTS_SOURCE}")
# The test compares what was built in with the file itself.
set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/audio/vad_test.cpp" PROPERTIES
  COMPILE_DEFINITIONS "ZELMAPP_VAD_WEIGHTS_FILE=\"${ZELMAPP_VAD_WEIGHTS}\"")
