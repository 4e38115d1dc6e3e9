# The hardening Debian's own builds get from dpkg-buildflags: stack protector, format checks,
# fortified libc calls (they need optimisation, so not in Debug builds, nor under the sanitizers,
# which replace those calls themselves), a read-only relocation table bound at start-up.
option(LUMORA_HARDEN "Build with the hardening flags of Debian's packages" ON)
if(LUMORA_HARDEN)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  if(NOT LUMORA_SANITIZE AND NOT LUMORA_FUZZ)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
