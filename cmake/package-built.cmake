# Run by cpack on the .deb that it has made, before it copies it out of its staging folder.
#
# CPack gives each member of the .deb's ar archive the mode of the file that it packed, which the
# umask made. dpkg-deb writes 100644 for every member; so does this, so that a build under any
# umask gives the same bytes. The ar header is 60 bytes, its mode 8 of them from byte 40, its
# size 10 from byte 48; each member's data is padded to an even length.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND perl -e [[
    my ($magic, $header);
    open(my $deb, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
    read($deb, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: not an ar archive\n";
    for (my $at = 8; read($deb, $header, 60) == 60; seek($deb, $at, 0)) {
      substr($header, 58, 2) eq "`\n" or die "$ARGV[0]: a bad ar header at byte $at\n";
      seek($deb, $at + 40, 0);
      print $deb '100644  ';
      my $size = substr($header, 48, 10);
      $at += 60 + $size + $size % 2;
    }
    close($deb) or die "$ARGV[0]: $!\n";
  ]] ${deb} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
