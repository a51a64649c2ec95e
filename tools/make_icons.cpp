// Writes the program's icon at each size of an icon theme, as
// <out>/hicolor/<n>x<n>/apps/<name>.png, from one square picture:
//   make_icons ui/images/icon.png build/icons in.qerv.zelmapp 16 24 32 48 64 128
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Loads the picture once and scales every size from that original. The first failure ends the run
// and leaves icons already written in place; the status is 2 for bad arguments, 1 for a failed
// read or write.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_icons PICTURE OUT_DIR NAME SIZE...\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!source) {
        std::fprintf(stderr, "make_icons: %s: %s\n", argv[1], error ? error->message : "unreadable");
        return 1;
    }
    const std::filesystem::path out = argv[2];
    const std::string name = argv[3];
    int status = 0;
    for (int i = 4; i < argc && status == 0; ++i) {
        const int size = std::atoi(argv[i]);
        // atoi gives 0 for text that does not start with a number, so the lower bound refuses that
        // too.
        if (size < 1 || size > 1024) {
            std::fprintf(stderr, "make_icons: %s is not a size\n", argv[i]);
            status = 2;
            break;
        }
        const std::string edge = std::to_string(size);
        const auto dir = out / "hicolor" / (edge + "x" + edge) / "apps";
        std::error_code ec;
        // The result in ec is not examined: a folder that could not be made shows up as a failed
        // save below.
        std::filesystem::create_directories(dir, ec);
        // Both sides are set to the size whatever the source's proportions, so a picture that is
        // not square comes out stretched.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
        const auto file = dir / (name + ".png");
        if (!scaled || !gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) {
            // When the scaling itself failed, no save ran and error is still null, hence the
            // fallback text.
            std::fprintf(stderr, "make_icons: %s: %s\n", file.c_str(), error ? error->message : "not written");
            status = 1;
        }
        if (scaled) g_object_unref(scaled);
    }
    g_object_unref(source);
    return status;
}
