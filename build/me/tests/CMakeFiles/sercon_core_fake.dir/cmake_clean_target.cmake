file(REMOVE_RECURSE
  "libsercon_core_fake.a"
)
