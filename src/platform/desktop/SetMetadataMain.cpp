// lumora-set-metadata PATH ATTRIBUTE VALUE [PATH ATTRIBUTE VALUE]...
//
// Sets GVfs metadata of local files, every triple in one process: what `gio set -t string PATH
// ATTRIBUTE VALUE` does for one file, without a process (and a D-Bus connection) per file. It
// runs in the environment of the desktop-icon manager whose metadata it writes, so GIO reaches
// that session's gvfsd-metadata. PATH must be absolute and ATTRIBUTE in the "metadata::"
// namespace; any other triple is refused without being tried.
//
// Exit status 0 once every triple was tried, with the index (from 0) of each one that could not
// be set on standard output, one per line, and the reason on standard error; 2 on a usage error.

#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <memory>

namespace {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

bool set(const char* path, const char* attribute, const char* value) {
    if (path[0] != '/' || std::strncmp(attribute, "metadata::", 10) != 0 || !attribute[10]) {
        std::fprintf(stderr, "lumora-set-metadata: refused: %s %s\n", path, attribute);
        return false;
    }
    std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path));
    GError* raw = nullptr;
    const bool ok = g_file_set_attribute_string(file.get(), attribute, value,
                                                G_FILE_QUERY_INFO_NONE, nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!ok)
        std::fprintf(stderr, "lumora-set-metadata: %s %s: %s\n", path, attribute,
                     error ? error->message : "failed");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: lumora-set-metadata PATH ATTRIBUTE VALUE [PATH ATTRIBUTE "
                             "VALUE]...\n");
        return 2;
    }
    for (int i = 1, n = 0; i + 2 < argc; i += 3, ++n)
        if (!set(argv[i], argv[i + 1], argv[i + 2])) std::printf("%d\n", n);
    return 0;
}
