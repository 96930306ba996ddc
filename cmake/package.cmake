# The Debian package: `cpack` in the build folder writes
# quillane_<version>_amd64.deb holding
#   /usr/bin/quillane                        the command-line host
#   /usr/OFX/Plugins/Quillane.ofx.bundle/    the plug-in with its Resources
# (the bundle's own install rule is in host/CMakeLists.txt). The installed tool
# finds the bundle in the OFX/Plugins folder of its own prefix.

install(TARGETS quillane RUNTIME DESTINATION bin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenFX effect compositing camera-tracked layers, with a command-line host")
set(CPACK_PACKAGE_DESCRIPTION [[
Quillane composites up to three foreground layers (included images and
videos, the user's own files, or generated refracting glass) over a clip,
moving them with its analysed 2-D camera motion. The plug-in bundle goes to
/usr/OFX/Plugins, where OpenFX hosts look for plug-ins; `quillane` renders
shots through it from the command line.]])
# The package's paths are those of a system install whatever prefix this build
# was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillane_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillane maintainers <packages@quillane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillane.example/")
# Depends: the libraries the bundle and the tool link, as dpkg-shlibdeps
# (dpkg-dev) finds them from their ELF headers and the system's shlibs files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked, so invisible to dpkg-shlibdeps:
# Mesa's EGL, through which GLVND makes the offscreen context version-1
# overlays are drawn into, and its software rasteriser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libegl-mesa0, libgl1-mesa-dri")
# Optional: an OpenCL device for `--gpu` renders, the Slurm client for
# `--farm slurm`, and xdg-open for the update alert's download button.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pocl-opencl-icd | opencl-icd, slurm-client, xdg-utils")

include(CPack)
