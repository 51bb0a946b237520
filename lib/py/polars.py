# polars needs CPython: the import says where it does run.
raise ImportError(
    "polars runs on the server, not here: serve the app with "
    "`tessaran-server --runtime cpython`, where the handlers import polars' "
    "own package, and a page asks for answers through tessaran.remote"
)
