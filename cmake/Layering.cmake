# The layers of src/ and what each may use. Dependencies point one way:
#   util <- platform <- packages <- dbcheck <- engine <- app <- gui, tui <- main
# packer (the maker-side encoders) stands beside packages and serves the tools alone:
# nothing in src/ may use it. tools/, tests/ and bench/ may use every layer.
#
# kvr_module() refuses (at configure time) a library that declares a kvr_ library it may
# not use; tests/layering runs cmake/CheckLayering.cmake, which fails on a source file that
# includes a header of a layer its own may not use.

set(KVR_LAYERS util platform packages packer dbcheck engine app tui gui main)

set(KVR_MAY_USE_util "")
set(KVR_MAY_USE_platform util)
set(KVR_MAY_USE_packages util platform)
set(KVR_MAY_USE_packer util platform packages)
set(KVR_MAY_USE_dbcheck util platform packages)
set(KVR_MAY_USE_engine util platform packages dbcheck)
set(KVR_MAY_USE_app util platform packages dbcheck engine)
set(KVR_MAY_USE_tui util platform packages dbcheck engine app)
set(KVR_MAY_USE_gui util platform packages dbcheck engine app)
set(KVR_MAY_USE_main util platform packages dbcheck engine app tui gui)
