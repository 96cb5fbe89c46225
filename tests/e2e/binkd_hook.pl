#!/usr/bin/perl
# The binkd hook without binkd: loads contrib/quillmar-binkd-hook.pl as
# binkd does ("do FILE" into package main, with Log() and a die hook that
# logs every die, even a caught one), sets $file, $name and @queue as
# binkd's before_send does, and checks the records it leaves.
#
#   binkd_hook.pl PATH-TO-HOOK
#
# As root it runs as user nobody (a directory root cannot write does not
# exist for root). Exit code 0: all checks passed; 1 otherwise.
use strict;
use warnings;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use POSIX qw(mkfifo);

my $source = shift or die "usage: binkd_hook.pl PATH-TO-HOOK\n";
umask 022;
my $tmp = tempdir('quillmar-hook.XXXXXX', TMPDIR => 1, CLEANUP => 1);
my $hook = "$tmp/quillmar-binkd-hook.pl";
copy($source, $hook) or die "cannot copy $source: $!\n";
chmod 0644, $hook;
if ($> == 0) {
  my (undef, undef, $uid, $gid) = getpwnam('nobody') or die "no user nobody\n";
  chown $uid, $gid, $tmp or die "chown $tmp: $!\n";
  $( = $gid;
  $) = "$gid $gid";
  $< = $> = $uid;
  die "cannot become nobody\n" unless $> == $uid && $< == $uid;
}

my ($passed, $failed) = (0, 0);
sub check {
  my ($what, $ok) = @_;
  if ($ok) { $passed++ } else { $failed++; print "FAIL: $what\n" }
}

# binkd's side.
our (@logged, $dies, $file, $name, @queue, %config);
sub Log { push @logged, [@_] }
$SIG{__DIE__} = sub { $dies++ };
$dies = 0;
my $loaded = do $hook;
check("the hook loads", $loaded && !$@);
check("loaded alone, it defines binkd's before_send",
  defined &main::before_send && \&main::before_send == \&Quillmar::BinkdHook::before_send);

my $sent = "$tmp/sent";
$config{quillmar_sentdir} = "$sent/";
my $outbound = "$tmp/outbound";
mkdir $outbound or die;

sub write_file { my ($p, $t) = @_; open(my $f, '>', $p) or die "$p: $!"; binmode $f; print $f $t; close $f or die }
sub read_file { my ($p) = @_; open(my $f, '<', $p) or return undef; binmode $f; local $/; my $t = <$f>; return $t }
sub records { opendir(my $d, $sent) or return (); return sort grep { !/^\.\.?\z/ } readdir $d }
sub clear_records { unlink map { "$sent/$_" } records() }

# One call of binkd's before_send for PATH; the value it returned.
sub send_file {
  my ($path) = @_;
  @logged = ();
  $dies = 0;
  ($file, $name) = ($path, '1a2b3c4d.req');
  @queue = ({ file => $path, type => 'r', flvr => 'h', action => 's' });
  $@ = '';
  my $rc = main::before_send();
  return $rc;
}
sub untouched {
  return $name eq '1a2b3c4d.req' && @queue == 1 && $queue[0]{file} eq $file && $@ eq '' && $dies == 0;
}

# --- a request file is recorded whole, a password included ----------------
my $req = "$outbound/00010002.req";
my $lines = "HAVE.ZIP\r\nSECRET.ZIP !sesame\r\nLAST.ZIP +1734000000";
write_file($req, $lines);
my $rc = send_file($req);
my @r = records();
check("before_send returns 0", defined $rc && $rc eq '0');
check("\$name, \@queue and \$\@ untouched, no die", untouched());
check("nothing logged when the record is written", !@logged);
check("one record, named <time>-<process>-<n>-<name>.sent: @r",
  @r == 1 && $r[0] =~ /\A\d{10}\.\d{6}-$$-\d+-00010002\.req\.sent\z/);
check("the record: the path, then the request file byte for byte",
  @r && read_file("$sent/$r[0]") eq "$req\n$lines");
check("the record has mode 0640", @r && (stat "$sent/$r[0]")[2] % 01000 == 0640);
check("the directory was made with mode 0750", (stat $sent)[2] % 01000 == 0750);
check("the request file is left as it was", read_file($req) eq $lines);

# The same file sent again: a second record, sorting after the first.
write_file($req, "HAVE.ZIP\r\nAGAIN.ZIP\r\n");
send_file($req);
my @again = records();
check("a second send, a second record after the first",
  @again == 2 && $again[0] eq $r[0] && read_file("$sent/$again[1]") eq "$req\nHAVE.ZIP\r\nAGAIN.ZIP\r\n");
clear_records();

# --- which files are request files -----------------------------------------
for my $case (['0001000a.REQ', 1], ['0001000b.Req', 1], ['00010002.clo', 0],
  ['00010002.req.bak', 0], ['1a2b3c4d.pkt', 0], ['req', 0]) {
  my ($base, $recorded) = @$case;
  write_file("$outbound/$base", "NAME.ZIP\r\n");
  my $rc = send_file("$outbound/$base");
  my @got = records();
  check("$base: " . ($recorded ? "recorded" : "not recorded") . ", 0 returned",
    $rc eq '0' && untouched() && @got == ($recorded ? 1 : 0) && !@logged);
  clear_records();
}

# --- nothing to record, or a record that cannot be written: the file is
# still sent (0), one line at level 2 names the path and no password, no
# record and no hidden file is left ----------------------------------------
my $secret = "$tmp/private.txt";
write_file($secret, "ftn's own secret\n");
my %failures = (
  'a symbolic link in place of the request file' => sub {
    my $p = "$outbound/00010003.req";
    symlink($secret, $p) or die;
    return ($p, qr/symbolic link/);
  },
  'a fifo in place of the request file' => sub {
    my $p = "$outbound/00010004.req";
    mkfifo($p, 0600) or die;
    return ($p, qr/no regular file/);
  },
  'the request file is gone' => sub { return ("$outbound/00010005.req", qr/cannot open/) },
  'the directory of records is a file' => sub {
    write_file($sent, '');
    return ($req, qr/cannot create/);
  },
  'the directory of records cannot be written' => sub {
    mkdir $sent, 0500 or die;
    return ($req, qr/cannot create a record/);
  },
);
write_file($req, "SECRET.ZIP !sesame\r\n");
for my $what (sort keys %failures) {
  clear_records();
  rmdir $sent;
  unlink $sent;
  my ($path, $reason) = $failures{$what}->();
  my $rc;
  eval {
    local $SIG{ALRM} = sub { die "hung\n" };
    alarm 5;
    $rc = send_file($path);
    alarm 0;
  };
  my @lines = map { $_->[1] } @logged;
  check("$what: before_send returns 0 (" . ($@ || 'no hang') . ")", !$@ && defined $rc && $rc eq '0' && untouched());
  check("$what: one line at level 2 (@lines)",
    @logged == 1 && $logged[0][0] == 2 && $lines[0] =~ /^quillmar: request file \Q$path\E not recorded: / && $lines[0] =~ $reason);
  check("$what: no password and no secret in the log", !grep { /sesame|secret/ } @lines);
  check("$what: no record, no hidden file", -f $sent || !records());
  unlink $path if -l $path || -p $path;
}
rmdir $sent;
unlink $sent;
check("the linked file was not touched", read_file($secret) eq "ftn's own secret\n");

# An empty request file names nothing: no record, nothing logged.
write_file($req, '');
check("an empty request file: 0, no record, nothing logged",
  send_file($req) eq '0' && !records() && !@logged);

# Without the perl-var, the default directory.
delete $config{quillmar_sentdir};
check("default directory /var/spool/ftn/quillmar-sent",
  Quillmar::BinkdHook::sent_dir() eq '/var/spool/ftn/quillmar-sent');

# --- beside a hooks file of the sysop's: theirs is binkd's before_send and
# calls ours; ours defines none ---------------------------------------------
my $own = "$tmp/own-hooks.pl";
write_file($own, <<"PERL");
require '$hook';
our \$own_calls = 0;
sub before_send { \$own_calls++; Quillmar::BinkdHook::before_send(); return 0; }
1;
PERL
my $probe = <<'PERL';
our ($file, $name, %config);
sub Log { print "LOG @_\n" }
my ($own, $sent, $req) = @ARGV;
do $own or die "cannot load $own: $@";
$config{quillmar_sentdir} = $sent;
print "OURS\n" if \&main::before_send == \&Quillmar::BinkdHook::before_send;
($file, $name) = ($req, 'x.req');
my $rc = main::before_send();
opendir(my $d, $sent) or die;
print "RC=$rc CALLS=$main::own_calls RECORDS=", scalar(grep { /\.sent\z/ } readdir $d), "\n";
PERL
write_file($req, "OWN.ZIP\r\n");
my $out = '';
if (open(my $child, '-|', $^X, '-e', $probe, $own, $sent, $req)) {
  local $/;
  $out = <$child> // '';
  close $child;
}
check("with an own hooks file: theirs stays binkd's before_send, calls ours, a record ($out)",
  $? == 0 && $out eq "RC=0 CALLS=1 RECORDS=1\n");

print "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);
