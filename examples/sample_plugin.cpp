// A plugin of the sample manager. The manager loads it at start-up and keeps it loaded, as a real
// application does with its DLLs, so the file is in use until the manager exits: that is why the
// manager names it in .blocking_files when it hands over to the launcher.

#ifndef SAMPLE_VERSION
#error "build with -DSAMPLE_VERSION=N"
#endif

extern "C" __declspec(dllexport) int sample_plugin_version() { return SAMPLE_VERSION; }
