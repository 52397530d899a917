# Run by CPack after the install into its staging folder: for the Debian
# package, adds what Debian policy asks of a binary package beyond the
# upstream install (what debhelper's dh_installchangelogs, dh_installdocs and
# dh_compress would do). Other package kinds are left as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(doc "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
set(sources "${CPACK_KIT_DEBIAN_FILES_DIR}")

# gzip -9n: best compression, no name or time stamp, so builds repeat.
function(debian_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The changelog must describe the version being packaged.
file(STRINGS "${sources}/changelog" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins '${first_line}', not an entry for "
                      "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}: add one")
endif()
file(COPY_FILE "${sources}/changelog" "${doc}/changelog")
debian_gzip("${doc}/changelog")

# The licence is in the copyright file.
file(COPY_FILE "${sources}/copyright" "${doc}/copyright")
file(REMOVE "${doc}/LICENSE")

# CPack has stripped the programs; the compiler's .comment notes go as well,
# as dh_strip does.
file(GLOB programs "${root}/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

file(GLOB pages "${root}/usr/share/man/man1/*.1")
foreach(page IN LISTS pages)
  debian_gzip("${page}")
endforeach()
