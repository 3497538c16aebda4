# Empty dependencies file for sercon_core_fake.
# This may be replaced when dependencies are built.
