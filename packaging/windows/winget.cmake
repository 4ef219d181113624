# Writes the winget manifest (one file, the singleton form) for the setup program:
#   cmake -DSETUP=… -DVERSION=… -DURL=… -DHOMEPAGE=… -DSUMMARY=… -DOUT=… -P winget.cmake
# URL is the folder the setup program is published in. The exit codes are the
# setup program's own (mivora.nsi).
file(SHA256 "${SETUP}" sha256)
string(TOUPPER "${sha256}" sha256)
get_filename_component(name "${SETUP}" NAME)
file(WRITE "${OUT}" "# yaml-language-server: $schema=https://aka.ms/winget-manifest.singleton.1.6.0.schema.json
PackageIdentifier: Telvaro.Mivora
PackageVersion: ${VERSION}
PackageLocale: en-US
Publisher: Telvaro
PublisherUrl: ${HOMEPAGE}
PackageName: Mivora
PackageUrl: ${HOMEPAGE}
License: GPL-3.0-or-later
ShortDescription: ${SUMMARY}
Installers:
  - Architecture: x64
    InstallerType: nullsoft
    Scope: user
    InstallerUrl: ${URL}${name}
    InstallerSha256: ${sha256}
    InstallModes:
      - interactive
      - silent
      - silentWithProgress
    InstallerSwitches:
      Silent: /S
      SilentWithProgress: /S
      InstallLocation: /D=<INSTALLPATH>
    ElevationRequirement: elevationProhibited
    UpgradeBehavior: install
    ProductCode: Mivora
    ExpectedReturnCodes:
      - InstallerReturnCode: 2
        ReturnResponse: packageInUse
      - InstallerReturnCode: 3
        ReturnResponse: fileInUse
      - InstallerReturnCode: 5
        ReturnResponse: downgrade
ManifestType: singleton
ManifestVersion: 1.6.0
")
