// The built-in speech model's bytes in the program's read-only data, between
// zelmapp_builtin_model_begin and zelmapp_builtin_model_end; the two are one
// address when the build carries no model. Only the zelmapp executable is
// assembled with this file (cmake/builtin_model.cmake).
        .section .rodata
        .balign 64
        .global zelmapp_builtin_model_begin
zelmapp_builtin_model_begin:
#if defined(ZELMAPP_BUILTIN_MODEL_PATH)
        .incbin ZELMAPP_BUILTIN_MODEL_PATH
#endif
        .global zelmapp_builtin_model_end
zelmapp_builtin_model_end:
        .section .note.GNU-stack,"",@progbits
