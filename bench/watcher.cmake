# The folder watcher: close-to-verdict times of files another process writes, and its idle cost.
if(NOT WIN32)
  add_executable(watcher_bench ${CMAKE_CURRENT_LIST_DIR}/watcher_bench.cpp)
  target_link_libraries(watcher_bench PRIVATE ardyx_monitor OpenSSL::Crypto)
endif()
