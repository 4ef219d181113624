# Writes the winget manifest of the setup program, in the three files winget's
# community repository takes (version, installer, default locale), into OUT:
#   cmake -DSETUP=… -DVERSION=… -DURL=… -DHOMEPAGE=… -DSUMMARY=… -DLICENSE_URL=…
#         -DRELEASE_NOTES_URL=… -DCOPYRIGHT=… -DOUT=… -P winget.cmake
# URL is the folder the setup program is published in. The exit codes are the
# setup program's own (mivora.nsi), each with winget's response to it. No
# elevation requirement: the setup program installs for the person whose
# token it runs with, elevated or not (winget in an administrator terminal
# included), and refuses only another account's. The Windows tests validate
# the files against winget's schemas (winget-schemas/).
file(SHA256 "${SETUP}" sha256)
string(TOUPPER "${sha256}" sha256)
get_filename_component(name "${SETUP}" NAME)
set(id Telvaro.Mivora)
set(manifest_version 1.6.0)
file(REMOVE_RECURSE "${OUT}")
file(WRITE "${OUT}/${id}.yaml" "# yaml-language-server: $schema=https://aka.ms/winget-manifest.version.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
DefaultLocale: en-US
ManifestType: version
ManifestVersion: ${manifest_version}
")
file(WRITE "${OUT}/${id}.installer.yaml" "# yaml-language-server: $schema=https://aka.ms/winget-manifest.installer.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
InstallerType: nullsoft
Scope: user
InstallModes:
  - interactive
  - silent
  - silentWithProgress
InstallerSwitches:
  Silent: /S
  SilentWithProgress: /S
  InstallLocation: /D=<INSTALLPATH>
ExpectedReturnCodes:
  - InstallerReturnCode: 1
    ReturnResponse: cancelledByUser
  - InstallerReturnCode: 2
    ReturnResponse: packageInUse
  - InstallerReturnCode: 3
    ReturnResponse: fileInUse
  - InstallerReturnCode: 4
    ReturnResponse: invalidParameter
  - InstallerReturnCode: 5
    ReturnResponse: downgrade
  - InstallerReturnCode: 6
    ReturnResponse: blockedByPolicy
  - InstallerReturnCode: 7
    ReturnResponse: contactSupport
  - InstallerReturnCode: 8
    ReturnResponse: installInProgress
UpgradeBehavior: install
ProductCode: Mivora
Installers:
  - Architecture: x64
    InstallerUrl: ${URL}${name}
    InstallerSha256: ${sha256}
ManifestType: installer
ManifestVersion: ${manifest_version}
")
file(WRITE "${OUT}/${id}.locale.en-US.yaml" "# yaml-language-server: $schema=https://aka.ms/winget-manifest.defaultLocale.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
PackageLocale: en-US
Publisher: Telvaro
PublisherUrl: ${HOMEPAGE}
PackageName: Mivora
PackageUrl: ${HOMEPAGE}
License: GPL-3.0-or-later
LicenseUrl: ${LICENSE_URL}
Copyright: ${COPYRIGHT}
ShortDescription: ${SUMMARY}
ReleaseNotesUrl: ${RELEASE_NOTES_URL}
ManifestType: defaultLocale
ManifestVersion: ${manifest_version}
")
