#!/usr/bin/perl
# Writes a country database in the MaxMind DB format for the tests and the
# benchmark, from a JSON description on standard input:
#   {"ip_version": 6, "record_size": 24,
#    "networks": [["1.2.3.0/24", {"country": {"iso_code": "ES"}}], ...],
#    "generate": 500000}
# "generate" adds that many IPv4 /24 networks spread over the address space,
# each with one of a few dozen countries in the usual record shape.
# Usage: write_mmdb.pl OUT.mmdb < description.json
use strict;
use warnings;
use JSON::PP;
use MaxMind::DB::Writer::Tree;

my $out = shift or die "usage: write_mmdb.pl OUT.mmdb < description.json\n";
my $spec = decode_json(do { local $/; <STDIN> });

my %types = (
    continent => 'map', country => 'map', registered_country => 'map',
    represented_country => 'map', traits => 'map', names => 'map',
    code => 'utf8_string', iso_code => 'utf8_string', en => 'utf8_string', de => 'utf8_string',
    type => 'utf8_string', geoname_id => 'uint32', is_in_european_union => 'boolean',
    is_anycast => 'boolean',
);

my $version = $spec->{ip_version} // 6;
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => $version,
    record_size => $spec->{record_size} // 24,
    database_type => 'DBIP-Country-Lite',
    languages => ['en'],
    description => { en => 'tessaran test country database' },
    map_key_type_callback => sub { $types{ $_[0] } // 'utf8_string' },
    remove_reserved_networks => 0,
    merge_strategy => 'none',
);

for my $n (@{ $spec->{networks} // [] }) {
    $tree->insert_network($n->[0], $n->[1]);
}

if (my $count = $spec->{generate}) {
    my @codes = qw(AD AT BE BG CH CY CZ DE DK EE ES FI FR GB GR HR HU IE IS IT LI LT LU LV MT NL NO PL PT RO SE SI SK US CA MX BR AR JP KR CN IN AU NZ ZA EG MA);
    my %records;
    for my $c (@codes) {
        $records{$c} = {
            continent => { code => 'EU', geoname_id => 6255148, names => { en => 'Europe', de => 'Europa' } },
            country => { geoname_id => 2510769, iso_code => $c, is_in_european_union => JSON::PP::true,
                         names => { en => "Country $c", de => "Land $c" } },
        };
    }
    # 2^24 /24 networks in IPv4; step through them evenly, skipping none.
    my $step = int((1 << 24) / $count) || 1;
    for my $i (0 .. $count - 1) {
        my $n = $i * $step;
        my $net = sprintf('%d.%d.%d.0/24', ($n >> 16) & 255, ($n >> 8) & 255, $n & 255);
        $tree->insert_network($net, $records{ $codes[$i % @codes] });
    }
}

open my $fh, '>:raw', $out or die "$out: $!\n";
$tree->write_tree($fh);
close $fh or die "$out: $!\n";
