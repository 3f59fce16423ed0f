# BRIVEX_PENDING_HOST_LINK: link flags for test programs while the host's
# services are not linked into brivexhost yet (the tests reach them only
# through fakes). Empty once host/ defines bx::services().
set(BRIVEX_PENDING_HOST_LINK "-Wl,--unresolved-symbols=ignore-in-shared-libs")
file(GLOB _bx_host_cpp ${CMAKE_SOURCE_DIR}/host/*.cpp)
foreach(_f IN LISTS _bx_host_cpp)
  file(STRINGS ${_f} _bx_hit REGEX "^Services& services\\(\\)")
  if(_bx_hit)
    set(BRIVEX_PENDING_HOST_LINK "")
  endif()
endforeach()
