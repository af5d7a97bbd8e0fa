/* The contract between the toolkit's programs and a plug-in module.
 *
 * A plug-in archive holds a manifest ("plugin.ini", lines of key=value:
 * name, version, abi, module) and the module it names, a shared library that
 * exports the three functions below with C linkage. No C++ exception may cross
 * these functions. */
#ifndef FOLIOBIND_PLUGIN_H
#define FOLIOBIND_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The ABI version this header describes; a module reports the one it was built for. */
#define FOLIOBIND_PLUGIN_ABI 1

/* Gives back FOLIOBIND_PLUGIN_ABI as the module was built. */
int foliobind_plugin_abi(void);
/* Gives back the plug-in's name, e.g. "EpubMerge"; a static string. */
const char* foliobind_plugin_name(void);
/* Runs the plug-in with its own arguments (argv[0] is the plug-in's name) and
 * gives back its exit status. Diagnostics go to standard error. */
int foliobind_plugin_run(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
