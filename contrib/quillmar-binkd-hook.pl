# quillmar-binkd-hook.pl - binkd's perl-hooks file for quillmar.
#
# binkd sends a node's request file (*.req) in whatever session with that
# node comes first (its own call, a call from the node, a poll) and deletes
# it once that session ended well. For each request file binkd is about to
# send, this hook writes a record into quillmar's directory of sent request
# files (SENTDIR in QUILLMAR.CFG), and the next "quillmar IN" takes the
# names over from there: a request is followed whoever wrote it.
#
# In binkd's configuration (the directory is the default):
#
#   perl-hooks /usr/share/quillmar/quillmar-binkd-hook.pl
#   perl-var quillmar_sentdir /var/spool/ftn/quillmar-sent
#
# and in QUILLMAR.CFG:  SENTDIR=/var/spool/ftn/quillmar-sent/
#
# A record is one file in that directory, named "<time>-<process>-<n>-
# <request file's name>.sent", first written under a hidden name (a "."
# in front) and renamed once it is whole. Its first line is the request
# file's full path as binkd has it, the rest is the request file as it was
# sent, byte for byte: a request line may carry a password after the file
# name, so a record has mode 0640 and the directory (made by the hook when
# it is missing) 0750, as binkd's umask allows.
#
# binkd passes every file it sends through before_send, just after it
# opened it, whichever session sends it; the queue that after_handshake
# sees lists request files that the session may never send, and binkd
# gives a request file a random name on the line ($name), so the record is
# made here, from $file, the path in the outbound.
#
# The hook never changes what binkd sends (before_send returns 0 and leaves
# $name and @queue alone), never waits for a lock or another program, and
# never ends a session: when a record cannot be written, binkd logs one line
# at level 2 ("quillmar: request file ... not recorded: <reason>"), which
# names no request line. A request file that is a symbolic link, or no
# regular file, is not read.
#
# binkd loads a single perl-hooks file. With hooks of your own, keep your
# file as binkd's perl-hooks and load this one from it at run time (a
# "require" statement, not "use" or BEGIN, so that your subs are defined
# first); this file then defines no hook of binkd's and your before_send
# calls it:
#
#   require '/usr/share/quillmar/quillmar-binkd-hook.pl';
#   sub before_send {
#     Quillmar::BinkdHook::before_send();    # records a request file
#     ...                                     # your own checks
#     return 0;
#   }
#
# Quillmar::BinkdHook::record($path) records the request file $path by
# itself. Alone, this file defines binkd's before_send.

package Quillmar::BinkdHook;

use strict;
use warnings;
no warnings 'once';    # binkd's variables: $main::file, %main::config
use Fcntl qw(O_RDONLY O_WRONLY O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK O_DIRECTORY);
use IO::Handle ();
use Time::HiRes ();

# The directory when binkd's configuration names none (perl-var
# quillmar_sentdir).
our $DEFAULT_DIR = '/var/spool/ftn/quillmar-sent';

my $sequence = 0;

# binkd's hook: called just before binkd sends a file. Records it when it
# is a request file; the file is sent as it is in any case.
sub before_send {
  my $file = $main::file;
  record($file) if defined $file && $file =~ /\.req\z/i;
  return 0;
}

# Writes the record of the request file $path. Never dies; a failure is
# logged in one line.
sub record {
  my ($path) = @_;
  my $error;
  {
    # binkd's die hook logs every "die", even one caught here: the code
    # below returns its errors instead, and the eval only guards binkd's
    # session against the unforeseen.
    local ($@, $!);
    $error = eval { write_record($path) };
    $error = $@ || 'unknown error' unless defined $error;
  }
  if ($error ne '') {
    chomp $error;
    log_line(2, "quillmar: request file " . printable($path) . " not recorded: $error");
  }
  return;
}

sub log_line {
  my ($level, $text) = @_;
  local $@;
  eval { main::Log($level, $text) } if defined &main::Log;
  return;
}

sub printable {
  my ($text) = @_;
  $text =~ s/[^\x20-\x7e]/?/g;
  return $text;
}

sub sent_dir {
  my $dir = $main::config{quillmar_sentdir};
  $dir = $DEFAULT_DIR unless defined $dir && $dir ne '';
  $dir =~ s{(?<=.)/+\z}{};
  return $dir;
}

# The whole request file, or undef and the reason; not through a link, and
# only a regular file (a fifo would never answer).
sub read_request {
  my ($path) = @_;
  my $in;
  unless (sysopen($in, $path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {
    return (undef, "it is a symbolic link, not read") if $!{ELOOP};
    return (undef, "cannot open it: $!");
  }
  return (undef, "it is no regular file, not read") unless -f $in;
  my $text = '';
  while (1) {
    my $n = sysread($in, $text, 65536, length $text);
    return (undef, "cannot read it: $!") unless defined $n;
    last if $n == 0;
  }
  close $in;
  return ($text, undef);
}

sub write_all {
  my ($out, $text) = @_;
  my $done = 0;
  while ($done < length $text) {
    my $n = syswrite($out, $text, length($text) - $done, $done);
    return 0 unless defined $n;
    $done += $n;
  }
  return 1;
}

# Writes the record; '' when it is written (or there is nothing to record),
# else the reason.
sub write_record {
  my ($path) = @_;
  # The first line of a record is the path: it must stay one line.
  return "its path holds a line end" if $path =~ /[\r\n]/;
  my ($text, $error) = read_request($path);
  return $error unless defined $text;
  return '' if $text eq '';    # nothing to follow
  my $dir = sent_dir();
  unless (-d $dir) {
    mkdir($dir, 0750) or $!{EEXIST} or return "cannot create $dir: $!";
  }
  (my $base = $path) =~ s{.*/}{};
  $base =~ s/[^A-Za-z0-9._-]/_/g;
  my ($seconds, $micro) = now();
  for (1 .. 100) {
    $sequence++;
    my $name = sprintf('%010d.%06d-%d-%d-%s.sent', $seconds, $micro, $$, $sequence, $base);
    next if lstat("$dir/$name");
    my $hidden = "$dir/.$name";
    my $out;
    unless (sysopen($out, $hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0640)) {
      next if $!{EEXIST};
      return "cannot create a record in $dir: $!";
    }
    my $failed;
    if (!write_all($out, "$path\n$text") || !$out->sync) {
      $failed = "cannot write $hidden: $!";
    }
    if (!close($out) && !defined $failed) {
      $failed = "cannot write $hidden: $!";
    }
    if (!defined $failed && !rename($hidden, "$dir/$name")) {
      $failed = "cannot rename $hidden: $!";
    }
    if (defined $failed) {
      unlink $hidden;
      return $failed;
    }
    sync_dir($dir);
    return '';
  }
  return "no free record name in $dir";
}

# Seconds and microseconds: record names sort in the order they were
# written.
sub now {
  my ($seconds, $micro) = Time::HiRes::gettimeofday();
  return ($seconds, $micro);
}

# The rename itself durable; best effort.
sub sync_dir {
  my ($dir) = @_;
  if (sysopen(my $d, $dir, O_RDONLY | O_DIRECTORY)) {
    $d->sync;
    close $d;
  }
  return;
}

package main;

# binkd calls main::before_send. A hooks file that loaded this one defines
# its own, which then calls ours.
*main::before_send = \&Quillmar::BinkdHook::before_send unless defined &main::before_send;

1;
