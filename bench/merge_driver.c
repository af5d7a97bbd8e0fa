/* Runs the EpubMerge module the way the toolkit does: dlopen, then
 * foliobind_plugin_run with the plug-in's own arguments.
 *   merge_driver MODULE.so --output=OUT IN1 IN2 ... */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s MODULE.so ARGS...\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    int (*run)(int, char**) = (int (*)(int, char**))dlsym(module, "foliobind_plugin_run");
    if (!run) {
        fprintf(stderr, "no foliobind_plugin_run in %s\n", argv[1]);
        return 3;
    }
    static char name[] = "EpubMerge";
    argv[1] = name;
    return run(argc - 1, argv + 1);
}
