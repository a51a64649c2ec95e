# Builds the voice-activity weights into zelmapp_core: src/audio/vad_weights.cpp
# takes the ONNX file in whole through the assembler. Include this after
# zelmapp_core is defined. scripts/bootstrap puts the file in place.
set(ZELMAPP_VAD_WEIGHTS "${CMAKE_SOURCE_DIR}/third_party/npm/silero-vad/silero_vad_16k_op15.onnx"
  CACHE FILEPATH "The voice-activity model (Silero VAD v5, 16 kHz) to build in")
if(NOT EXISTS "${ZELMAPP_VAD_WEIGHTS}")
  message(FATAL_ERROR "The voice-activity weights ${ZELMAPP_VAD_WEIGHTS} are missing: run scripts/bootstrap")
endif()
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/audio/vad_weights.cpp" PROPERTIES
  COMPILE_DEFINITIONS "ZELMAPP_VAD_WEIGHTS_FILE=\"${ZELMAPP_VAD_WEIGHTS}\""
  OBJECT_DEPENDS "${ZELMAPP_VAD_WEIGHTS}")
