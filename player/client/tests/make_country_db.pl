#!/usr/bin/perl
# Writes a country database with MaxMind's own writer (libmaxmind-db-writer-perl), as an independent
# maker of the files the reader's tests open.
#   make_country_db.pl OUT IP_VERSION RECORD_SIZE NETWORK=ISO:NAME ...   (NAME may be empty: no "names")
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($out, $ip_version, $record_size, @networks) = @ARGV;
my %types = (country => 'map', names => 'map', en => 'utf8_string', de => 'utf8_string',
             iso_code => 'utf8_string', geoname_id => 'uint32', continent => 'map', code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => $ip_version, record_size => $record_size, database_type => 'Tamsel-Test-Country',
    languages => ['en', 'de'], description => { en => 'test countries' },
    map_key_type_callback => sub { $types{ $_[0] } }, remove_reserved_networks => 0,
    alias_ipv6_to_ipv4 => ($ip_version == 6 ? 1 : 0));
for my $entry (@networks) {
    my ($network, $iso, $name) = $entry =~ /^([^=]+)=([^:]*):(.*)$/ or die "bad network $entry";
    my %country = (geoname_id => 1000);
    $country{iso_code} = $iso if length $iso;
    $country{names} = { en => $name, de => "$name (de)" } if length $name;
    $tree->insert_network($network, { country => \%country, continent => { code => 'EU' } });
}
open my $fh, '>:raw', $out or die "open $out: $!";
$tree->write_tree($fh);
close $fh or die "close $out: $!";
