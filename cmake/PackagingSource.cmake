# Read by CPack as it makes each package (CPACK_PROJECT_CONFIG_FILE). For the source package: the tree of
# the last commit, as `git archive` gives it, at the top of the tarball's folder, with the commit's date on
# every file; the binary packages' install prefix and strip step are no part of it.
if(NOT CPACK_TOPLEVEL_TAG MATCHES "-Source$")
  return()
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_PRE_BUILD_SCRIPTS "")

execute_process(COMMAND git -C "${CPACK_PQV_SOURCE_DIR}" rev-parse --show-toplevel
                OUTPUT_VARIABLE pqv_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE pqv_not_git)
if(pqv_not_git OR NOT pqv_git_top STREQUAL CPACK_PQV_SOURCE_DIR)
  # Not a git checkout of this tree (an unpacked source tarball): the tree as it is, less
  # CPACK_SOURCE_IGNORE_FILES.
  return()
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_PQV_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE pqv_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} "${pqv_commit_time}")
endif()
set(pqv_tree "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/source-tree")
file(REMOVE_RECURSE "${pqv_tree}")
file(MAKE_DIRECTORY "${pqv_tree}")
execute_process(COMMAND git -C "${CPACK_PQV_SOURCE_DIR}" -c tar.umask=022 archive --format=tar HEAD
                COMMAND tar -x -C "${pqv_tree}"
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_INSTALLED_DIRECTORIES "${pqv_tree};/")
set(CPACK_IGNORE_FILES "")
