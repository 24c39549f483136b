#!/usr/bin/perl
# wordnet-table.pl WORDNET_FOLDER OUTPUT.cpp
#
# Turns WordNet 3.0's database (Debian's wordnet-base, /usr/share/wordnet)
# into the table of related words the question parser reads: for each
# single word, the words a question may mean by it, closest first. Run by
# the build; the output is a C++ file holding one sorted text:
#
#   word<TAB>related related related<LF>
#
# What a word is related to, sense by sense in WordNet's order (the most
# frequent sense first), for its first SENSES senses as a noun, a verb and
# an adjective:
#   - its base forms, when it is an irregular form (taught: teach);
#   - the other words of the sense (salary: wage, pay, earnings);
#   - the nouns of an adjective's attribute (heavy: weight; old: age);
#   - the words derived from it or it from (manage: manager; hire: hiring);
#   - the noun an adjective pertains to (german: germany).
# Only words of letters a to z are kept, and of them those seen in WordNet's
# tagged texts (the others are too rare to ask with); at most RELATED a
# word; and since
# schemas name their tables and columns with nouns, a related word that is
# no noun is left out, unless it is a base form.
use strict;
use warnings;

my ($folder, $output) = @ARGV;
die "usage: wordnet-table.pl WORDNET_FOLDER OUTPUT.cpp\n"
  unless defined $output;

my $SENSES = 2;
my $RELATED = 8;
my %POS_FILE = (n => 'noun', v => 'verb', a => 'adj');

sub plain { return $_[0] =~ /^[a-z]+$/ }

# Synsets by part of speech and offset: their words and their pointers.
my %synsets;
sub read_data {
  my ($pos) = @_;
  my $file = "$folder/data.$POS_FILE{$pos}";
  open(my $in, '<', $file) or die "wordnet-table.pl: cannot read $file: $!\n";
  while (my $line = <$in>) {
    next if $line =~ /^  /;  # the licence at the top
    my ($fields) = split(/ \| /, $line, 2);
    my @f = split(' ', $fields);
    my ($offset, $count) = ($f[0], hex($f[3]));
    my @words;
    my $at = 4;
    for (1 .. $count) {
      my $word = lc $f[$at];
      $word =~ s/\(.*\)$//;  # an adjective's marker: (a), (p), (ip)
      push @words, $word;
      $at += 2;
    }
    my $pointers = $f[$at++];
    my @links;
    for (1 .. $pointers) {
      my ($symbol, $target, $target_pos, $source_target) = @f[$at .. $at + 3];
      $at += 4;
      next unless $symbol eq '=' || $symbol eq '+' || $symbol eq '\\';
      $target_pos = 'a' if $target_pos eq 's';
      next unless exists $POS_FILE{$target_pos};
      push @links, [$target, $target_pos, hex(substr($source_target, 0, 2)),
                    hex(substr($source_target, 2, 2))];
    }
    $synsets{"$pos$offset"} = [\@words, \@links];
  }
  close $in;
}

# A word's senses by part of speech: the offsets of its first synsets; and
# the words that are nouns.
my %senses;
my %nouns;
sub read_index {
  my ($pos) = @_;
  my $file = "$folder/index.$POS_FILE{$pos}";
  open(my $in, '<', $file) or die "wordnet-table.pl: cannot read $file: $!\n";
  while (my $line = <$in>) {
    next if $line =~ /^  /;
    my @f = split(' ', $line);
    my ($lemma, $synset_count, $pointer_count) = ($f[0], $f[2], $f[3]);
    next unless plain($lemma);
    $nouns{$lemma} = 1 if $pos eq 'n';
    # A word no sense of which was seen in WordNet's tagged texts is too
    # rare to be asked with.
    next unless $f[4 + $pointer_count + 1] > 0;
    my @offsets = @f[4 + $pointer_count + 2 .. $#f];
    $#offsets = $SENSES - 1 if @offsets > $SENSES;
    push @{$senses{$lemma}}, map { "$pos$_" } @offsets;
  }
  close $in;
}

# Irregular forms and their base forms.
my %bases;
sub read_exceptions {
  my ($pos) = @_;
  my $file = "$folder/$POS_FILE{$pos}.exc";
  open(my $in, '<', $file) or die "wordnet-table.pl: cannot read $file: $!\n";
  while (my $line = <$in>) {
    my ($form, @lemmas) = split(' ', $line);
    next unless defined $form && plain($form);
    push @{$bases{$form}}, grep { plain($_) } @lemmas;
  }
  close $in;
}

for my $pos (sort keys %POS_FILE) {
  read_data($pos);
  read_index($pos);
  read_exceptions($pos);
}

# The words one sense of `lemma` relates it to.
sub related_in_sense {
  my ($lemma, $key) = @_;
  my $synset = $synsets{$key} or return ();
  my ($words, $links) = @$synset;
  my ($number) = grep { $words->[$_] eq $lemma } 0 .. $#$words;
  my @related = @$words;
  for my $link (@$links) {
    my ($target, $target_pos, $source, $target_word) = @$link;
    # A lexical pointer belongs to one word of the synset.
    next if $source != 0 && (!defined $number || $source != $number + 1);
    my $other = $synsets{"$target_pos$target"} or next;
    my $words_there = $other->[0];
    push @related, $target_word ? ($words_there->[$target_word - 1] // ())
                                : @$words_there;
  }
  return @related;
}

my %table;
for my $word (keys %senses, keys %bases) {
  next if exists $table{$word};
  my @related;
  my @lemmas = ($word, @{$bases{$word} // []});
  push @related, @{$bases{$word} // []};
  for my $lemma (@lemmas) {
    for my $key (@{$senses{$lemma} // []}) {
      push @related, related_in_sense($lemma, $key);
    }
  }
  my %seen = ($word => 1);
  my %base = map { $_ => 1 } @{$bases{$word} // []};
  @related = grep {
    plain($_) && !$seen{$_}++ && ($base{$_} || exists $nouns{$_})
  } @related;
  $#related = $RELATED - 1 if @related > $RELATED;
  $table{$word} = join(' ', @related) if @related;
}

open(my $out, '>', "$output.partial")
  or die "wordnet-table.pl: cannot write $output.partial: $!\n";
print $out <<'HEAD';
// Generated by scripts/wordnet-table.pl from WordNet 3.0 (Princeton
// University; see docs/licences.md). Do not edit.
#include "engine/question/related_words.hpp"

namespace quorvane {

// One line a word, in byte order: the word, a tab, its related words.
extern const std::string_view RELATED_WORDS_TABLE;
HEAD
print $out "const std::string_view RELATED_WORDS_TABLE =\n";
for my $word (sort keys %table) {
  print $out "    \"$word\\t$table{$word}\\n\"\n";
}
print $out "    \"\";\n\n}  // namespace quorvane\n";
close $out or die "wordnet-table.pl: cannot write $output.partial: $!\n";
rename("$output.partial", $output)
  or die "wordnet-table.pl: cannot rename to $output: $!\n";
