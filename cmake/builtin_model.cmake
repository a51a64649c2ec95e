# The built-in speech model. A build given -DZELMAPP_BUILTIN_MODEL=<file>
# carries that file; a build configured with -DZELMAPP_FETCH_BUILTIN_MODEL=ON
# (scripts/run does) carries the pinned base English model, downloaded once
# into the user's cache folder and checked against its pin before every use.
# Without either, or when the download cannot be made, the program is built
# without one and says so.
#
# Only the zelmapp executable carries the bytes (zelmapp_embed_builtin_model),
# through the assembler's .incbin: the core and the test binaries stay small.
#
#   cmake -P cmake/builtin_model.cmake    fetches and checks the file only.
#
# A test may name a pin of its own (-DZELMAPP_BUILTIN_MODEL_PIN=<file> setting
# the same four variables as builtin_model_pin.cmake) and the authority its
# server's certificate comes from (-DZELMAPP_BUILTIN_MODEL_CA_FILE=<file>).

get_filename_component(ZELMAPP_BUILTIN_MODEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(ZELMAPP_BUILTIN_MODEL_ADVICE "dictation needs a model; put a whisper model file in \
~/.local/share/in.qerv.zelmapp/models/ or run scripts/run again when online")

# Whether `file` is the pinned model; `why` says how it differs when it is not.
function(zelmapp_builtin_model_check file ok_var why_var)
  set(why "")
  file(SIZE "${file}" size)
  if(NOT size EQUAL ZELMAPP_BUILTIN_MODEL_SIZE)
    set(why "it is ${size} bytes long, the pin says ${ZELMAPP_BUILTIN_MODEL_SIZE}")
  else()
    file(SHA256 "${file}" digest)
    if(NOT digest STREQUAL ZELMAPP_BUILTIN_MODEL_SHA256)
      set(why "its SHA-256 is ${digest}, the pin says ${ZELMAPP_BUILTIN_MODEL_SHA256}")
    endif()
  endif()
  if(why STREQUAL "")
    set(${ok_var} TRUE PARENT_SCOPE)
  else()
    set(${ok_var} FALSE PARENT_SCOPE)
  endif()
  set(${why_var} "${why}" PARENT_SCOPE)
endfunction()

# Sets `out_var` to the cached, checked model file, downloading it first when
# the cache does not hold it; to "" (after one line that says why) when it
# cannot be had.
function(zelmapp_fetch_builtin_model out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(DEFINED ZELMAPP_BUILTIN_MODEL_PIN)
    include("${ZELMAPP_BUILTIN_MODEL_PIN}")
  else()
    include("${ZELMAPP_BUILTIN_MODEL_ROOT}/cmake/builtin_model_pin.cmake")
  endif()
  set(name "${ZELMAPP_BUILTIN_MODEL_NAME}")
  set(cant "no built-in model: could not download ${name}")

  # The XDG cache folder, under the program's identifier.
  if(IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(cache "$ENV{XDG_CACHE_HOME}")
  elseif(IS_ABSOLUTE "$ENV{HOME}")
    set(cache "$ENV{HOME}/.cache")
  else()
    message(NOTICE "${cant} (there is no cache folder: neither XDG_CACHE_HOME nor HOME is set) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()
  set(dir "${cache}/in.qerv.zelmapp")
  set(file "${dir}/${name}")

  if(EXISTS "${file}")
    zelmapp_builtin_model_check("${file}" ok why)
    if(ok)
      set(${out_var} "${file}" PARENT_SCOPE)
      return()
    endif()
    file(REMOVE "${file}")
    message(NOTICE "built-in model: the cached ${file} is not the pinned file (${why}); deleted it")
  endif()

  # The test command sends nothing beyond its own loopback servers.
  if(DEFINED ENV{ZELMAPP_TESTS_LOOPBACK_ONLY} AND NOT DEFINED ZELMAPP_BUILTIN_MODEL_PIN)
    message(STATUS "No built-in model: a test build downloads nothing")
    return()
  endif()
  if(NOT ZELMAPP_BUILTIN_MODEL_URL MATCHES "^https://")
    message(NOTICE "${cant} (its address is not HTTPS) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()
  find_program(ZELMAPP_CURL curl)
  if(NOT ZELMAPP_CURL)
    message(NOTICE "${cant} (curl is not installed; scripts/bootstrap installs it) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()

  # HTTPS only, redirects included.
  set(curl "${ZELMAPP_CURL}" --fail --location --proto =https --proto-redir =https --tlsv1.2
    --connect-timeout 30 --retry 2)
  if(DEFINED ZELMAPP_BUILTIN_MODEL_CA_FILE)
    list(APPEND curl --cacert "${ZELMAPP_BUILTIN_MODEL_CA_FILE}")
  endif()

  # First the answer alone, without the body (curl stops once it has seen a
  # length beyond one byte), so that an offline machine or a refusal is one
  # line of ours rather than curl's message and a broken progress bar.
  execute_process(COMMAND ${curl} --silent --show-error --max-filesize 1 --output /dev/null
      --write-out "%{http_code}" "${ZELMAPP_BUILTIN_MODEL_URL}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE http ERROR_VARIABLE curl_said)
  # A refusal's body may be longer than the one byte too: the status decides.
  if(http MATCHES "^[45]")
    message(NOTICE "${cant} (the server refused it: HTTP ${http}) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()
  if(NOT rc EQUAL 0 AND NOT rc EQUAL 63)
    if(rc EQUAL 6 OR rc EQUAL 7 OR rc EQUAL 28)
      set(why "offline, or the server cannot be reached")
    elseif(rc EQUAL 35 OR rc EQUAL 60)
      set(why "the server's certificate or TLS was not accepted")
    else()
      string(STRIP "${curl_said}" curl_said)
      set(why "${curl_said}")
    endif()
    message(NOTICE "${cant} (${why}) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()

  file(MAKE_DIRECTORY "${dir}")
  set(part "${file}.part")
  math(EXPR mib "${ZELMAPP_BUILTIN_MODEL_SIZE} / 1048576")
  message(NOTICE "Downloading the built-in speech model ${name} (${mib} MiB) into ${dir}")
  execute_process(COMMAND ${curl} --progress-bar --output "${part}" "${ZELMAPP_BUILTIN_MODEL_URL}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${part}")
    message(NOTICE "${cant} (the download broke off, curl error ${rc}) — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()
  zelmapp_builtin_model_check("${part}" ok why)
  if(NOT ok)
    file(REMOVE "${part}")
    message(NOTICE "no built-in model: the downloaded ${name} is not the pinned file (${why}); deleted it — ${ZELMAPP_BUILTIN_MODEL_ADVICE}")
    return()
  endif()
  file(RENAME "${part}" "${file}")
  set(${out_var} "${file}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zelmapp_fetch_builtin_model(fetched)
  if(fetched)
    message(STATUS "Built-in speech model: ${fetched}")
  endif()
  return()
endif()

set(ZELMAPP_BUILTIN_MODEL "" CACHE FILEPATH "A whisper model file to embed as the built-in model")
option(ZELMAPP_FETCH_BUILTIN_MODEL
  "Download the base English model once into the user's cache folder and build it in" OFF)
enable_language(ASM)

set(ZELMAPP_BUILTIN_MODEL_FILE "")
if(ZELMAPP_BUILTIN_MODEL)
  get_filename_component(ZELMAPP_BUILTIN_MODEL_FILE "${ZELMAPP_BUILTIN_MODEL}" ABSOLUTE)
  if(NOT EXISTS "${ZELMAPP_BUILTIN_MODEL_FILE}")
    message(FATAL_ERROR "ZELMAPP_BUILTIN_MODEL names no file: ${ZELMAPP_BUILTIN_MODEL_FILE}")
  endif()
elseif(ZELMAPP_FETCH_BUILTIN_MODEL)
  zelmapp_fetch_builtin_model(ZELMAPP_BUILTIN_MODEL_FILE)
endif()
if(ZELMAPP_BUILTIN_MODEL_FILE)
  message(STATUS "Built-in speech model: ${ZELMAPP_BUILTIN_MODEL_FILE}")
  # A cached file that goes away makes the next build look again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELMAPP_BUILTIN_MODEL_FILE}")
else()
  message(STATUS "Built-in speech model: none")
endif()
# What scripts/run reads to know whether to configure again.
set(ZELMAPP_BUILTIN_MODEL_EMBEDDED "${ZELMAPP_BUILTIN_MODEL_FILE}" CACHE INTERNAL "The built-in model file in use")

# Gives `target` the built-in model's bytes (none when the build has no model).
function(zelmapp_embed_builtin_model target)
  set(source "${ZELMAPP_BUILTIN_MODEL_ROOT}/src/platform/linux/builtin_model.S")
  target_sources(${target} PRIVATE "${source}")
  if(ZELMAPP_BUILTIN_MODEL_FILE)
    set_source_files_properties("${source}" PROPERTIES
      COMPILE_DEFINITIONS "ZELMAPP_BUILTIN_MODEL_PATH=\"${ZELMAPP_BUILTIN_MODEL_FILE}\""
      OBJECT_DEPENDS "${ZELMAPP_BUILTIN_MODEL_FILE}")
  endif()
endfunction()
