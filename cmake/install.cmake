# The device layout: fieldgate finds every file of the service in its fixed
# directory, so the program, the OPC UA library and the web folder go there,
# whatever CMAKE_INSTALL_PREFIX (--prefix) says. `cmake --install` honours
# DESTDIR for packaging; without it, it writes this machine's /etc.
set(FIELDGATE_DIR /etc/fieldgated)
set(SYSTEMD_UNIT_DIR /etc/systemd/system)

install(TARGETS fieldgate RUNTIME DESTINATION ${FIELDGATE_DIR})
install(TARGETS tagserve LIBRARY DESTINATION ${FIELDGATE_DIR})

# The web folder is the user's to change (it can be uploaded), so an install
# over a running device adds missing files and keeps the ones that are there.
install(CODE "set(KEEP_SOURCE \"${CMAKE_SOURCE_DIR}/examples/web\")
              set(KEEP_DESTINATION \"${FIELDGATE_DIR}/web\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_keep.cmake)

# The systemd unit, enabled as `systemctl enable fieldgate` would: the service
# starts at boot (`systemctl disable fieldgate` undoes it).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/fieldgate.service DESTINATION ${SYSTEMD_UNIT_DIR})
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${SYSTEMD_UNIT_DIR}/multi-user.target.wants\")
              file(CREATE_LINK ../fieldgate.service
                   \"\$ENV{DESTDIR}${SYSTEMD_UNIT_DIR}/multi-user.target.wants/fieldgate.service\" SYMBOLIC)")
