file(REMOVE_RECURSE
  "libfake_port.a"
)
