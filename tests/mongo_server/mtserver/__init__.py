"""A MongoDB wire-protocol server for the plug-in's tests and demo (see ../mongo_test_server.py)."""
