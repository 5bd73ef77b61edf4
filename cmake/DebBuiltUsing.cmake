# Run by CPack once the Debian package is made: adds the Built-Using field, which CPack does
# not write, to its control file. CPACK_GLIMMERPANE_BUILT_USING holds the field's value (a CPACK_
# name, so that CPack hands it on). CPack goes on after a failure here: the package test checks
# the field.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # One paragraph: CPack ends it with an empty line, after which a field would begin another.
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${CPACK_GLIMMERPANE_BUILT_USING}\n")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
