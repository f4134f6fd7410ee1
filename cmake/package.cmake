# The Debian package: `make deb` (Makefile) configures a build folder of its
# own with the prefix /usr and runs CPack's DEB generator in it. The package
# holds exactly the files of `make install` (cmake/install.cmake, its default
# component); what that install does to the machine itself (the group, the
# helper's owner and capability, the desktop's databases) is the component
# `machine_setup`, left out here, since it would act on the building
# machine and on the staging folder as the building user. The package's
# maintainer scripts (packaging/debian/) do it where the package is
# installed.
#
# Include this file after cmake/install.cmake.

set(LUMACAP_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

set(CPACK_GENERATOR DEB)
# The files, without the machine's set-up.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_NAME lumacap)
set(CPACK_DEBIAN_PACKAGE_NAME lumacap)
# Debian takes the four numbers as they are (1.4.0.11): a native version,
# since the package is built from the project's own tree.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
# lumacap_VERSION_ARCH.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "The Lumacap developers <developers@lumacap.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://lumacap.org/)
# The first line is the synopsis, the rest the long description (CPack
# indents it, and writes an empty line as Debian's " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[show the IPv4 and IPv6 traffic of this machine live
Lumacap shows the IPv4 and IPv6 traffic of the machine it runs on, live,
one row per datagram: time, source, destination, length, protocol, the
program that sent or received it, and a summary of its ICMP, ICMPv6, IGMP,
TCP and UDP headers. It reads and writes pcap and pcapng files, filters by
protocol, address and port or with a capture filter expression, and adds
up conversations and endpoints.

The package holds the Qt desktop program (lumacap) and a terminal front
end (lumacap-cli). Members of the group lumacap capture without being
root: only the small capture helper lumacap-capture holds a capability
(cap_net_raw).]=])

# The libraries the programs link, as dpkg-shlibdeps finds them; and what
# the maintainer scripts run: groupadd and groupdel (passwd), setcap
# (libcap2-bin).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libcap2-bin")

# Scripts 0755, the other control files 0644, as dpkg expects them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${LUMACAP_DEBIAN_DIR}/postinst
                                       ${LUMACAP_DEBIAN_DIR}/postrm)

# What only a Debian package carries (its copyright, changelog and lintian
# overrides, compressed manual pages) is added to CPack's staging folder
# after the install: cmake/deb_staging.cmake.
string(TIMESTAMP LUMACAP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_LUMACAP_DEBIAN_DIR ${LUMACAP_DEBIAN_DIR})
set(CPACK_LUMACAP_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_LUMACAP_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/lumacap)
set(CPACK_LUMACAP_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_LUMACAP_CHANGELOG_DATE ${LUMACAP_CHANGELOG_DATE})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)

include(CPack)
