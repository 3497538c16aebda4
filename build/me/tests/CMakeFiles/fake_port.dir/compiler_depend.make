# Empty compiler generated dependencies file for fake_port.
# This may be replaced when dependencies are built.
