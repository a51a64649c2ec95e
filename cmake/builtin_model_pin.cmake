# The built-in speech model as the program's build obtains it: whisper.cpp's
# base English model from the model hub, pinned to one revision, its length
# and its SHA-256. A download that differs in either is not used.
set(ZELMAPP_BUILTIN_MODEL_NAME "ggml-base.en.bin")
set(ZELMAPP_BUILTIN_MODEL_URL
  "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.en.bin")
set(ZELMAPP_BUILTIN_MODEL_SIZE 147964211)
set(ZELMAPP_BUILTIN_MODEL_SHA256 "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002")
